; The Windows installer: one user's copy of the program, no administrator
; rights, under the user's own programs folder. Built by
; scripts/build-windows.sh, which passes:
;   VERSION      the program's version ("1.0.0")
;   VERSION4     the same with four parts ("1.0.0.0"), for the file properties
;   SOURCE_DIR   the portable folder to install
;   FILES_NSH    the uninstaller's list of what SOURCE_DIR holds
;   OUT_FILE     where the installer goes
;
; Switches besides NSIS's own /S and /D=:
;   /SILENT               no pages, no questions (the update flow's install)
;   /CLOSEAPPLICATIONS    a running copy is asked to quit, without asking the user
;   /RESTARTAPPLICATIONS  the program is started hidden once installed
;
; Settings, state, logs and every backup copy live outside the install folder
; (%LOCALAPPDATA%\NOLU RAZE DIVE TOOL and the autosave folder): neither the
; installer nor the uninstaller ever touches them.

Unicode true
; The program is 64-bit only; a 64-bit installer also runs where Wine has no
; 32-bit side.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define APP_NAME "NOLU RAZE DIVE TOOL"
!define APP_EXE "nolu_raze_dive_tool.exe"
!define PUBLISHER "Harrowfen"
!define UNINSTALL_EXE "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_NAME}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The program's hidden window that hears the system; found while it runs.
!define RUNNING_WINDOW "NOLU RAZE DIVE TOOL system messages"
; How long a running copy gets to save and quit ("--quit" itself waits up
; to a minute; this covers the end of the process after that).
!define QUIT_WAIT_S 70

Name "${APP_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP_NAME} ${VERSION}"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=0 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "Cài đặt ${APP_NAME}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "© ${PUBLISHER}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "StrFunc.nsh"
${StrStr}

!define MUI_ICON "${ASSETS_DIR}/nolu_zude_voro_tool.ico"
!define MUI_UNICON "${ASSETS_DIR}/nolu_zude_voro_tool.ico"
!define MUI_ABORTWARNING
; The program's own mark on the welcome and last pages, in place of NSIS's
; stock picture (drawn in welcome.svg, rendered by render-welcome.sh; makensis
; reads it beside this script, as it reads everything relative to here).
!define MUI_WELCOMEFINISHPAGE_BITMAP "welcome.bmp"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "welcome.bmp"

Var close_asked      ; /CLOSEAPPLICATIONS
Var restart_asked    ; /RESTARTAPPLICATIONS

!define MUI_WELCOMEPAGE_TITLE "Cài đặt ${APP_NAME} ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "Tool sẽ được cài cho riêng tài khoản của bạn, không cần quyền quản trị.$\r$\n$\r$\nCài đè lên bản cũ vẫn giữ nguyên cài đặt, lịch sử và mọi bản sao lưu project của bạn.$\r$\n$\r$\nBấm Tiến để tiếp tục."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "Đã cài xong ${APP_NAME}"
!define MUI_FINISHPAGE_TEXT "${APP_NAME} ${VERSION} đã sẵn sàng. Tool chạy dưới khay hệ thống và tự lưu project cho bạn."
!define MUI_FINISHPAGE_RUN "$INSTDIR\${APP_EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Mở ${APP_NAME} ngay"
!insertmacro MUI_PAGE_FINISH

!define MUI_WELCOMEPAGE_TITLE "Gỡ ${APP_NAME}"
!define MUI_WELCOMEPAGE_TEXT "Tool sẽ được gỡ khỏi máy. Cài đặt, lịch sử, nhật ký và mọi bản sao lưu project của bạn vẫn được giữ nguyên.$\r$\n$\r$\nBấm Tiến để tiếp tục."
!insertmacro MUI_UNPAGE_WELCOME
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "Đã gỡ ${APP_NAME}"
!define MUI_FINISHPAGE_TEXT "Dữ liệu của bạn vẫn còn nguyên:$\r$\n$\r$\n• Cài đặt, lịch sử và nhật ký: $LOCALAPPDATA\${APP_NAME}$\r$\n• Các bản sao lưu project: trong thư mục autosave bạn đã chọn trong tool (thư mục “Zude Voro Backup”).$\r$\n$\r$\nKhông cần nữa thì bạn có thể tự xoá các thư mục này."
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "Vietnamese"

; ---------------------------------------------------------------- switches

!macro READ_SWITCHES
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/SILENT" $R1
    ${IfNot} ${Errors}
        SetSilent silent
    ${EndIf}
    StrCpy $close_asked 0
    ClearErrors
    ${GetOptions} $R0 "/CLOSEAPPLICATIONS" $R1
    ${IfNot} ${Errors}
        StrCpy $close_asked 1
    ${EndIf}
    StrCpy $restart_asked 0
    ClearErrors
    ${GetOptions} $R0 "/RESTARTAPPLICATIONS" $R1
    ${IfNot} ${Errors}
        StrCpy $restart_asked 1
    ${EndIf}
!macroend

; ------------------------------------------------- closing a running copy

; $0 = 1 when a copy of the program runs: its hidden window is there.
!macro DEFINE_IS_RUNNING PREFIX
Function ${PREFIX}IsRunning
    StrCpy $0 0
    FindWindow $1 "" "${RUNNING_WINDOW}"
    ${If} $1 <> 0
        StrCpy $0 1
    ${EndIf}
FunctionEnd
!macroend

; Asks a running copy to quit the way its tray's "Thoát" does (it saves
; first) and waits for it, bounded. A copy that does not go stops the
; install: files in use cannot be replaced.
!macro DEFINE_CLOSE_RUNNING PREFIX
Function ${PREFIX}CloseRunning
    Call ${PREFIX}IsRunning
    ${If} $0 = 0
        Return
    ${EndIf}
    ${If} $close_asked = 0
    ${AndIfNot} ${Silent}
        MessageBox MB_OKCANCEL|MB_ICONINFORMATION "${APP_NAME} đang chạy. Tool sẽ lưu project đang mở rồi tự đóng để tiếp tục.$\r$\n$\r$\nBấm OK để đóng tool, Cancel để dừng lại." /SD IDOK IDOK close_it
        Abort
    ${EndIf}
close_it:
    DetailPrint "Đang đóng ${APP_NAME}…"
    ${If} ${FileExists} "$INSTDIR\${APP_EXE}"
        ExecWait '"$INSTDIR\${APP_EXE}" --quit' $2
    ${EndIf}
    StrCpy $3 0
    ${Do}
        Call ${PREFIX}IsRunning
        ${If} $0 = 0
            Return
        ${EndIf}
        ${If} $3 >= ${QUIT_WAIT_S}
            ${ExitDo}
        ${EndIf}
        Sleep 1000
        IntOp $3 $3 + 1
    ${Loop}
    MessageBox MB_OK|MB_ICONEXCLAMATION "${APP_NAME} vẫn đang chạy nên chưa thể tiếp tục. Hãy thoát tool từ khay hệ thống (Thoát) rồi chạy lại." /SD IDOK
    SetErrorLevel 3
    Quit
FunctionEnd
!macroend

; A copy on its way out has closed its window but still holds its program
; file and DLLs until the process has ended: files in use are not replaced
; (nor removed), so the install waits for the program file to be free,
; bounded like the quit itself. The update flow starts the installer and
; quits at once, which is exactly this case.
!macro DEFINE_WAIT_FILES_FREE PREFIX
Function ${PREFIX}WaitFilesFree
    ${IfNot} ${FileExists} "$INSTDIR\${APP_EXE}"
        Return
    ${EndIf}
    StrCpy $3 0
    ${Do}
        ClearErrors
        FileOpen $4 "$INSTDIR\${APP_EXE}" a
        ${IfNot} ${Errors}
            FileClose $4
            Return
        ${EndIf}
        ${If} $3 >= ${QUIT_WAIT_S}
            ${ExitDo}
        ${EndIf}
        Sleep 1000
        IntOp $3 $3 + 1
    ${Loop}
    MessageBox MB_OK|MB_ICONEXCLAMATION "${APP_NAME} vẫn đang chạy nên chưa thể tiếp tục. Hãy thoát tool từ khay hệ thống (Thoát) rồi chạy lại." /SD IDOK
    SetErrorLevel 3
    Quit
FunctionEnd
!macroend

!insertmacro DEFINE_IS_RUNNING ""
!insertmacro DEFINE_IS_RUNNING "un."
!insertmacro DEFINE_WAIT_FILES_FREE ""
!insertmacro DEFINE_WAIT_FILES_FREE "un."
!insertmacro DEFINE_CLOSE_RUNNING ""
!insertmacro DEFINE_CLOSE_RUNNING "un."

; ---------------------------------------------------------------- install

Function .onInit
    SetShellVarContext current
    !insertmacro READ_SWITCHES
FunctionEnd

Section "Install"
    SetShellVarContext current
    Call CloseRunning
    Call WaitFilesFree

    ; A file that still cannot be written stops the install instead of
    ; leaving the old one beside the new others.
    AllowSkipFiles off
    SetOutPath "$INSTDIR"
    File /r "${SOURCE_DIR}/*.*"
    WriteUninstaller "$INSTDIR\${UNINSTALL_EXE}"

    CreateShortCut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALL_EXE}"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALL_EXE}" /S'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${APP_EXE}",0'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

    ; Starting with Windows is the program's own setting: only a value that
    ; exists already is pointed at this copy, keeping its start switch.
    ClearErrors
    ReadRegStr $0 HKCU "${RUN_KEY}" "${APP_NAME}"
    ${IfNot} ${Errors}
        ${StrStr} $1 $0 "--show"
        ${If} $1 == ""
            WriteRegStr HKCU "${RUN_KEY}" "${APP_NAME}" '"$INSTDIR\${APP_EXE}" --minimized'
        ${Else}
            WriteRegStr HKCU "${RUN_KEY}" "${APP_NAME}" '"$INSTDIR\${APP_EXE}" --show'
        ${EndIf}
    ${EndIf}

    ${If} $restart_asked = 1
        Exec '"$INSTDIR\${APP_EXE}" --minimized'
    ${EndIf}
SectionEnd

; -------------------------------------------------------------- uninstall

Function un.onInit
    SetShellVarContext current
    !insertmacro READ_SWITCHES
FunctionEnd

Section "Uninstall"
    SetShellVarContext current
    Call un.CloseRunning
    Call un.WaitFilesFree

    DeleteRegValue HKCU "${RUN_KEY}" "${APP_NAME}"
    Delete "$SMPROGRAMS\${APP_NAME}.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"

    ; Only what the installer put there: a folder the user chose may hold
    ; more than this program.
    !include "${FILES_NSH}"
    Delete "$INSTDIR\${UNINSTALL_EXE}"
    RMDir "$INSTDIR"
SectionEnd
