; The Lumiq installer: per user, no administrator rights. The release script lists what it
; installs, so the uninstaller removes exactly those files and never a folder's other content:
; the user's downloads and games in Documents\nuvra are not the installer's.
;
; /UPDATE is the launcher's self-update (it runs this with "/S /UPDATE" and ends): wait for the
; launcher to end, install over it, start the new one.
;
; Defined by scripts/release: VERSION (four numbers), ARCH (win32 or win64), COMPRESSOR (lzma or
; zlib), OUTFILE, ICON, INSTALL_LIST and UNINSTALL_LIST (generated File and Delete lines), SIZE_KB.

Unicode true
!if "${ARCH}" == "win64"
  Target amd64-unicode
!else
  Target x86-unicode
!endif
SetCompressor /SOLID ${COMPRESSOR}
ManifestDPIAware true
RequestExecutionLevel user

!define PRODUCT "Lumiq"
!define PUBLISHER "nuvra"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The programs' single-instance mutexes: files in use could be neither replaced nor removed.
!define LAUNCHER_MUTEX "zellauncher_E7526D53-725B-4A86-981F-E07F092C6DBA"
!define VORMEL_MUTEX "A6F84E5D-59E4-43AD-A8D9-76B673C12314"
; How long /UPDATE waits for the launcher, whose engine processes end a little after its window.
!define UPDATE_WAIT_MS 60000

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

Var Update

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenUpdating
!define MUI_FINISHPAGE_RUN "$INSTDIR\launcher.exe"
!define MUI_FINISHPAGE_RUN_TEXT "立即运行 ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString MSG_RUNNING ${LANG_SIMPCHINESE} "${PRODUCT} 正在运行。$\r$\n请先退出 ${PRODUCT} 和游戏浏览器，然后点击“重试”。"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "${PUBLISHER}"

; Waits until neither program runs; silent runs end with exit code 2 instead of asking.
!macro WAIT_PROGRAMS_CLOSED UN
Function ${UN}WaitProgramsClosed
  retry:
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${LAUNCHER_MUTEX}") p .r0'
  ${If} $0 P= 0
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${VORMEL_MUTEX}") p .r0'
  ${EndIf}
  ${If} $0 P<> 0
    System::Call 'kernel32::CloseHandle(p r0)'
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(MSG_RUNNING)" /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd
!macroend
!insertmacro WAIT_PROGRAMS_CLOSED ""
!insertmacro WAIT_PROGRAMS_CLOSED "un."

; The launcher's mutex lives as long as any of its processes; past the wait, WaitProgramsClosed refuses.
Function WaitLauncherGone
  StrCpy $1 0
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${LAUNCHER_MUTEX}") p .r0'
    ${If} $0 P= 0
      Return
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
    ${If} $1 >= ${UPDATE_WAIT_MS}
      Return
    ${EndIf}
    Sleep 500
    IntOp $1 $1 + 500
  ${Loop}
FunctionEnd

Function .onInit
  StrCpy $Update 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/UPDATE" $1
  ${IfNot} ${Errors}
    StrCpy $Update 1
    Call WaitLauncherGone
  ${EndIf}
  Call WaitProgramsClosed
FunctionEnd

; An update starts the launcher itself: no finish page offering to.
Function SkipWhenUpdating
  ${If} $Update = 1
    Abort
  ${EndIf}
FunctionEnd

Function .onInstSuccess
  ${If} $Update = 1
    SetOutPath "$INSTDIR"
    Exec '"$INSTDIR\launcher.exe"'
  ${EndIf}
FunctionEnd

Function un.onInit
  Call un.WaitProgramsClosed
FunctionEnd

Section "${PRODUCT}"
  SetShellVarContext current
  ; An earlier installation there is removed by its own uninstaller first, so that its files
  ; that this version no longer has do not stay behind unlisted.
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    ExecWait '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  ${EndIf}
  !include "${INSTALL_LIST}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcuts start the launcher in its own folder.
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\launcher.exe"
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\launcher.exe"

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\launcher.exe"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  ; Files one by one and folders only when empty: nothing the user put there goes with them.
  !include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINST_KEY}"
SectionEnd
