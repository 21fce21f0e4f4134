' A user's script: the control by ProgID against a running simulator. The runner replaces the port
' placeholder. Every check prints one line; the last line is the marker that says the script ran.
Dim c, stamp
Set c = CreateObject("Tavrel.EMIClientX")
WScript.Echo "busy " & CStr(c.IsBusy())
c.SetParam "IP", "127.0.0.1"
c.SetParam "PORT", "@PORT@"
c.SetParam "REC_TIMEOUT", "2000"
WScript.Echo "port " & c.GetParam("port")
stamp = c.Submit("0612345678", "", "before", False, 255, 0, 0, 0, 0)
WScript.Echo "inactive " & CStr(stamp = 0) & " " & c.LastErrorStr
c.Active = True
WScript.Echo "active " & CStr(c.Active)
stamp = c.Submit("0612345678", "", "hello from a script", False, 255, 0, 0, 0, 0)
WScript.Echo "submitted " & CStr(stamp > 40000)
WScript.Echo "test " & CStr(c.TestConnection())
WScript.Echo "error " & c.LastErrorStr
c.Active = False
WScript.Echo "done"
