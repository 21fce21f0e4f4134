; The Windows installer of Tavrel: Tavrel.ocx for 64-bit and for 32-bit hosts, each registered in its
; registry view, the demo program with its defaults file, the README (and the licence when the tree has
; one), a Start-menu entry for the demo, and an uninstaller that removes every file and key it wrote.
; Per-machine; /S installs and uninstalls silently, /D=FOLDER picks the folder.
;
; scripts/make-installer.sh builds it (makensis) and passes:
;   VERSION  X64_OCX  X86_OCX  DEMO_EXE  DEMO_DEFAULTS  README  [LICENSE]  REGISTRY_NSH  OUTFILE
; REGISTRY_NSH holds the registration as the library's own DllRegisterServer writes it
; (installer/capture_registration.sh), written here declaratively for both views: the 32-bit library
; is never run to register it.
Unicode true
; A 64-bit installer: the controls are for 64-bit Windows (with its 32-bit hosts), and it runs under
; wine64, where no 32-bit code runs.
Target amd64-unicode
SetCompressor /SOLID lzma

!include "LogicLib.nsh"
!include "${REGISTRY_NSH}"

!define PRODUCT "Tavrel"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavrel"
!define START_MENU "$SMPROGRAMS\Tavrel"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Tavrel"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Tavrel ${VERSION} setup"
VIAddVersionKey "CompanyName" "Tavrel"
VIAddVersionKey "LegalCopyright" "Tavrel"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The string-list type library is shared with other products. As the library's own registration
; does, it is registered here only when no registration of it exists in the view or the file that one
; names is gone; the uninstaller removes it only when it was registered here and still names this
; installation's file. Leaves "1" in $0 when it may be written.
!macro StdVclFree
  ReadRegStr $0 HKLM "${TAVREL_STDVCL_KEY}\win32" ""
  ${If} $0 == ""
    ReadRegStr $0 HKLM "${TAVREL_STDVCL_KEY}\win64" ""
  ${EndIf}
  ${If} $0 == ""
    StrCpy $0 1
  ${Else}
    ; "FILE\2" names the library's second type library resource: the file is FILE.
    Push $0
    Call StripResourceIndex
    Pop $0
    ${If} ${FileExists} "$0"
      StrCpy $0 0
    ${Else}
      StrCpy $0 1
    ${EndIf}
  ${EndIf}
!macroend

!macro StripResourceIndexBody
  Exch $0
  Push $1
  Push $2
  StrLen $1 $0
  ${Do}
    IntOp $1 $1 - 1
    ${If} $1 < 1
      ${Break}
    ${EndIf}
    StrCpy $2 $0 1 $1
    ${If} $2 == "\"
      IntOp $2 $1 + 1
      StrCpy $2 $0 "" $2
      ; only a number after the last backslash is a resource index
      ${If} $2 != ""
        IntOp $2 $2 + 0
        StrCpy $2 "$2"
        StrCpy $1 $0 $1
        ${If} "$0" == "$1\$2"
          StrCpy $0 $1
        ${EndIf}
      ${EndIf}
      ${Break}
    ${EndIf}
  ${Loop}
  Pop $2
  Pop $1
  Exch $0
!macroend
Function StripResourceIndex
  !insertmacro StripResourceIndexBody
FunctionEnd
Function un.StripResourceIndex
  !insertmacro StripResourceIndexBody
FunctionEnd

; Registers the library of one view: VIEW 64 or 32, BITS the folder (x64 or x86).
!macro RegisterView VIEW BITS
  SetRegView ${VIEW}
  GetFullPathName /SHORT $1 "$INSTDIR\${BITS}\Tavrel.ocx"
  !insertmacro StdVclFree
  ${If} $0 == 1
    !insertmacro TavrelWriteStdVcl "$INSTDIR\${BITS}\Tavrel.ocx" "$1" "$INSTDIR\${BITS}"
    SetRegView 64
    WriteRegStr HKLM "${UNINST_KEY}" "StdVcl${VIEW}" "1"
    SetRegView ${VIEW}
  ${EndIf}
  !insertmacro TavrelWriteClasses "$INSTDIR\${BITS}\Tavrel.ocx" "$1" "$INSTDIR\${BITS}"
!macroend

!macro UnregisterView VIEW BITS
  SetRegView 64
  ReadRegStr $2 HKLM "${UNINST_KEY}" "StdVcl${VIEW}"
  SetRegView ${VIEW}
  !insertmacro TavrelDeleteClasses
  ${If} $2 == "1"
    ReadRegStr $0 HKLM "${TAVREL_STDVCL_KEY}\win32" ""
    ${If} $0 == ""
      ReadRegStr $0 HKLM "${TAVREL_STDVCL_KEY}\win64" ""
    ${EndIf}
    Push $0
    Call un.StripResourceIndex
    Pop $0
    ${If} $0 == "$INSTDIR\${BITS}\Tavrel.ocx"
      !insertmacro TavrelDeleteStdVcl
    ${EndIf}
  ${EndIf}
!macroend

Section "Tavrel"
  SetShellVarContext all
  SetRegView 64

  ; An earlier installation goes first, with its own uninstaller (which knows what it wrote).
  ReadRegStr $0 HKLM "${UNINST_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\Uninstall.exe"
    DetailPrint "Removing the installed version from $0"
    CopyFiles /SILENT "$0\Uninstall.exe" "$PLUGINSDIR\old-uninstall.exe"
    ExecWait '"$PLUGINSDIR\old-uninstall.exe" /S _?=$0' $1
    Delete "$PLUGINSDIR\old-uninstall.exe"
    Delete "$0\Uninstall.exe"
    RMDir "$0"
  ${EndIf}

  SetOutPath "$INSTDIR\x64"
  File "/oname=Tavrel.ocx" "${X64_OCX}"
  SetOutPath "$INSTDIR\x86"
  File "/oname=Tavrel.ocx" "${X86_OCX}"
  SetOutPath "$INSTDIR"
  File "/oname=DemoTavrel.exe" "${DEMO_EXE}"
  File "/oname=DemoTavrel.defaults" "${DEMO_DEFAULTS}"
  File "/oname=README.md" "${README}"
!ifdef LICENSE
  File "/oname=LICENSE.txt" "${LICENSE}"
!endif
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  !insertmacro RegisterView 64 x64
  !insertmacro RegisterView 32 x86
  SetRegView 64

  CreateDirectory "${START_MENU}"
  CreateShortCut "${START_MENU}\Tavrel Demo.lnk" "$INSTDIR\DemoTavrel.exe" "" "$INSTDIR\DemoTavrel.exe" 0
  CreateShortCut "${START_MENU}\Uninstall Tavrel.lnk" "$INSTDIR\Uninstall.exe"

  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "Tavrel"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
SectionEnd

Function .onInit
  SetRegView 64
  InitPluginsDir
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  !insertmacro UnregisterView 32 x86
  !insertmacro UnregisterView 64 x64
  SetRegView 64

  Delete "${START_MENU}\Tavrel Demo.lnk"
  Delete "${START_MENU}\Uninstall Tavrel.lnk"
  RMDir "${START_MENU}"
  Delete "$INSTDIR\x64\Tavrel.ocx"
  Delete "$INSTDIR\x86\Tavrel.ocx"
  RMDir "$INSTDIR\x64"
  RMDir "$INSTDIR\x86"
  Delete "$INSTDIR\DemoTavrel.exe"
  Delete "$INSTDIR\DemoTavrel.defaults"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINST_KEY}"
SectionEnd
