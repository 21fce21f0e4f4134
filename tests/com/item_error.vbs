' An item made by its ProgID carries no message: reading a property raises the documented error.
On Error Resume Next
Dim item, text
Set item = CreateObject("Tavrel.EMIRetrieveDeliveryItem")
If Err.Number <> 0 Then
  WScript.Echo "create failed " & Hex(Err.Number)
  WScript.Quit 2
End If
WScript.Echo "created " & TypeName(item)
text = item.Msg
WScript.Echo "Msg: " & Hex(Err.Number) & " | " & Err.Source & " | " & Err.Description
Err.Clear
text = item.PID
WScript.Echo "PID: " & Hex(Err.Number) & " | " & Err.Source
Err.Clear
Set item = Nothing
WScript.Echo "done"
