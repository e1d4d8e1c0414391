@echo off
rem Registers tolvane_thumbnail.dll, the one beside this file, as the
rem thumbnail handler of .grp files. Needs an administrator's console.
net session >nul 2>&1
if errorlevel 1 (
  >&2 echo register-thumbnails: this needs an administrator's console: right-click Command Prompt, choose Run as administrator, and run it there.
  exit /b 1
)
regsvr32 /s "%~dp0tolvane_thumbnail.dll"
if errorlevel 1 (
  >&2 echo register-thumbnails: regsvr32 could not register "%~dp0tolvane_thumbnail.dll"
  exit /b 1
)
echo Registered "%~dp0tolvane_thumbnail.dll": Explorer now shows .grp pictures as thumbnails.
echo Keep the DLL where it is; run unregister-thumbnails.cmd before moving or deleting it.
