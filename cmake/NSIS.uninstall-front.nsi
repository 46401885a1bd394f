; SPDX-FileCopyrightText: 2026 The Trellink developers
; SPDX-License-Identifier: GPL-3.0-or-later
; Uninstall.exe, compiled by the installer script (cmake/NSIS.template.in)
; and placed beside trellink.exe. The uninstaller proper (uninstall-core.exe)
; is an NSIS uninstaller, and such a program, started from the folder it is to
; remove, copies itself away, starts the copy and ends at once with exit code
; 0, whatever the copy then does. This front waits for the uninstaller and
; ends with its exit code, so that "Uninstall.exe /S" tells the truth: 0 for
; removed, non-zero for refused (Trellink running) or cancelled.
;
; After an uninstall, this program and the folder are all that is left, and
; neither can go while it runs; nor can a helper of ours remove itself. So
; cmd.exe, which belongs to Windows, takes them once this program has ended,
; and the uninstaller's copy goes with this program's plug-ins folder, which
; NSIS removes as it ends: nothing is left in %TEMP%.
;
; Defines given by the installer script: OUTFILE, ICON, NAME.

  Unicode true
  Target amd64-unicode
  Name "${NAME}"
  OutFile "${OUTFILE}"
  Icon "${ICON}"
  RequestExecutionLevel user
  SetCompressor /SOLID lzma

  !include "FileFunc.nsh"
  !include "LogicLib.nsh"

  LoadLanguageFile "${NSISDIR}\Contrib\Language files\English.nlf"
  LoadLanguageFile "${NSISDIR}\Contrib\Language files\German.nlf"
  LangString CoreMissing ${LANG_ENGLISH} "The uninstaller is missing or damaged ($EXEDIR\uninstall-core.exe). Remove the folder $EXEDIR by hand."
  LangString CoreMissing ${LANG_GERMAN} "Das Deinstallationsprogramm fehlt oder ist beschädigt ($EXEDIR\uninstall-core.exe). Bitte löschen Sie den Ordner $EXEDIR von Hand."

; Everything happens before any window would open; the uninstaller shows
; its own pages.
Function .onInit
  InitPluginsDir
  ; A copy outside the folder, so that the folder can go; given the folder
  ; with _?=, the copy runs in place and can be waited for.
  ClearErrors
  CopyFiles /SILENT "$EXEDIR\uninstall-core.exe" "$PLUGINSDIR\Uninstall.exe"
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "$(CoreMissing)" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ExecWait '"$PLUGINSDIR\Uninstall.exe" $0 _?=$EXEDIR' $1
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "$(CoreMissing)" /SD IDOK
    SetErrorLevel 2
  ${Else}
    SetErrorLevel $1
    ; Removed (the uninstaller takes itself last).
    ${If} $1 = 0
    ${AndIfNot} ${FileExists} "$EXEDIR\uninstall-core.exe"
      ; Retried until this program has ended, each try after a ping of an
      ; address nobody answers (a tenth of a second, or a failure at once
      ; without a network), at most 300 times; without a window, and not in
      ; the folder it removes. (Blanks around the brackets: wine's cmd
      ; needs them.)
      SetOutPath "$SYSDIR"
      ExecShell "" "$SYSDIR\cmd.exe" '/d /q /c for /l %i in (1,1,300) do ( del /f /q "$EXEDIR\Uninstall.exe" 2>nul & rmdir "$EXEDIR" 2>nul & if exist "$EXEDIR\Uninstall.exe" ( ping -n 1 -w 100 192.0.2.1 >nul ) else exit )' SW_HIDE
    ${EndIf}
  ${EndIf}
  Quit
FunctionEnd

Section
SectionEnd
