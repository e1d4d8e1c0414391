@echo off
rem Unregisters tolvane_thumbnail.dll, the one beside this file: removes the
rem keys that registering made, and no others. Needs an administrator's console.
net session >nul 2>&1
if errorlevel 1 (
  >&2 echo unregister-thumbnails: this needs an administrator's console: right-click Command Prompt, choose Run as administrator, and run it there.
  exit /b 1
)
regsvr32 /s /u "%~dp0tolvane_thumbnail.dll"
if errorlevel 1 (
  >&2 echo unregister-thumbnails: regsvr32 could not unregister "%~dp0tolvane_thumbnail.dll"
  exit /b 1
)
echo Unregistered "%~dp0tolvane_thumbnail.dll": Explorer no longer asks it for thumbnails.
