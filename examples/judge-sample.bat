@echo off
rem The example judging session on Windows: judges the three sample solutions of the sum problem
rem (problem.txt) over the sample tests with the kit's four programs, a budget of 1 second and a
rem score of 10 a test, and prints a table of the tests and the summary of each.
rem
rem Usage: judge-sample.bat WORKDIR
rem   WORKDIR holds the built solutions sum.exe, sum_wrong.exe and sum_slow.exe and receives one
rem   work folder per solution, NAME.session, with its totals.txt and summary.txt.
rem The tests are taken from the folder tests beside this file, and the kit's programs from the
rem folder in KIT_BIN (default: the folder above this file's, as the Windows package has them).
setlocal enableextensions enabledelayedexpansion
if "%~1"=="" (
  echo Usage: judge-sample.bat WORKDIR 1>&2
  exit /b 1
)
set "work=%~f1"
set "tests=%~dp0tests"
if not defined KIT_BIN set "KIT_BIN=%~dp0.."
for %%p in (Tiklim Vercomp Tally_Line Tally_Tot) do (
  if not exist "%KIT_BIN%\%%p.exe" (
    echo judge-sample.bat: %KIT_BIN%\%%p.exe is missing 1>&2
    exit /b 1
  )
)

for %%s in (sum sum_wrong sum_slow) do (
  call :judge %%s
  if errorlevel 1 exit /b 1
  echo.
)
exit /b 0

rem Judges WORKDIR\%1.exe in WORKDIR\%1.session.
:judge
set "solution=%work%\%1.exe"
if not exist "%solution%" (
  echo judge-sample.bat: no solution %solution% 1>&2
  exit /b 1
)
rem The kit splits its command lines at blanks and takes quotes as part of a name, so the
rem solution's path is passed as it is, and must hold no blank.
if not "%solution: =%"=="%solution%" (
  echo judge-sample.bat: the solution's path must not hold blanks: %solution% 1>&2
  exit /b 1
)
set "session=%work%\%1.session"
if not exist "%session%" mkdir "%session%"
pushd "%session%"
rem The kit appends to the run log and the totals file: a session starts without them.
for %%f in (Tiklim.Txt totals.txt summary.txt vercomp.log) do if exist %%f del %%f
echo Judging %solution%
echo test  name  verdict        score  time (ticks)
set number=0
for /f "delims=" %%t in ('dir /b /o:n "%tests%\*.in"') do (
  set /a number+=1
  copy /y "%tests%\%%t" input.txt >nul
  copy /y "%tests%\%%~nt.ans" answer.txt >nul
  if exist output.txt del output.txt
  if exist score.txt del score.txt
  "%KIT_BIN%\Tiklim.exe" 1 %solution% <input.txt >output.txt
  for /f %%x in (Tiklim.Txt) do set ticks=%%x
  "%KIT_BIN%\Vercomp.exe" output.txt answer.txt score.txt 10 >>vercomp.log
  set checked=!errorlevel!
  rem A run that used the whole budget, 18 ticks, was ended by Tiklim and scores nothing.
  if !ticks! geq 18 (
    set verdict=time limit
    >score.txt echo 0
  ) else if !checked!==0 (
    set verdict=accepted
  ) else if !checked!==2 (
    set verdict=wrong answer
  ) else if !checked!==106 (
    set verdict=bad output
  ) else (
    set verdict=checker error !checked!
  )
  "%KIT_BIN%\Tally_Line.exe" !number! totals.txt score.txt Tiklim.Txt
  if errorlevel 1 (
    echo judge-sample.bat: Tally_Line failed on test %%~nt 1>&2
    popd
    exit /b 1
  )
  for /f "tokens=2,3" %%a in (totals.txt) do (
    set score=%%a
    set time=%%b
  )
  echo !number!     %%~nt    !verdict!   !score!  !time!
)
"%KIT_BIN%\Tally_Tot.exe" totals.txt summary.txt
if errorlevel 1 (
  echo judge-sample.bat: Tally_Tot failed 1>&2
  popd
  exit /b 1
)
for /f "tokens=1,2" %%a in (summary.txt) do echo Total: %%a points, %%b ticks
popd
exit /b 0
