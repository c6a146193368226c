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
rem Any folder will do, blanks in its path too: the kit's programs are given names relative to
rem the session folder only. The first error ends the session with status 1.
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

call :judge sum
if errorlevel 1 exit /b 1
call :judge sum_wrong
if errorlevel 1 exit /b 1
call :judge sum_slow
if errorlevel 1 exit /b 1
exit /b 0

rem Judges WORKDIR\%1.exe in WORKDIR\%1.session, where a copy of it runs by its bare name: the
rem kit splits its command lines at blanks and takes quotes as part of a name.
:judge
if not exist "%work%\%1.exe" (
  echo judge-sample.bat: no solution %work%\%1.exe 1>&2
  exit /b 1
)
set "session=%work%\%1.session"
if not exist "%session%" mkdir "%session%"
pushd "%session%"
rem The kit appends to the run log and the totals file: a session starts without them.
for %%f in (Tiklim.Txt totals.txt summary.txt vercomp.log) do if exist %%f del %%f
copy /y "%work%\%1.exe" "%1.exe" >nul
echo Judging %work%\%1.exe
echo  test  name             verdict         score time (ticks)
set number=0
set failed=
for /f "delims=" %%t in ('dir /b /o:n "%tests%\*.in"') do (
  if not defined failed (
    set /a number+=1
    call :test %1.exe !number! %%~nt
    if errorlevel 1 set failed=1
  )
)
if not defined failed (
  "%KIT_BIN%\Tally_Tot.exe" totals.txt summary.txt
  if errorlevel 1 (
    echo judge-sample.bat: Tally_Tot failed 1>&2
    set failed=1
  )
)
if defined failed (
  popd
  exit /b 1
)
echo.
for /f "tokens=1,2" %%a in (summary.txt) do echo Total: %%a points, %%b ticks
echo.
popd
exit /b 0

rem Runs the solution %1 on test %3 (the number %2) in the session folder and prints its row.
:test
copy /y "%tests%\%3.in" input.txt >nul
copy /y "%tests%\%3.ans" answer.txt >nul
for %%f in (output.txt score.txt Tiklim.Txt) do if exist %%f del %%f
"%KIT_BIN%\Tiklim.exe" 1 %1 <input.txt >output.txt
if errorlevel 1 (
  echo judge-sample.bat: Tiklim failed on test %3 1>&2
  exit /b 1
)
set ticks=
if exist Tiklim.Txt for /f %%x in (Tiklim.Txt) do set ticks=%%x
if not defined ticks (
  echo judge-sample.bat: Tiklim logged no time on test %3 1>&2
  exit /b 1
)
"%KIT_BIN%\Vercomp.exe" output.txt answer.txt score.txt 10 >>vercomp.log
set checked=%errorlevel%
rem A run that used the whole budget, 18 ticks, was ended by Tiklim and scores nothing.
if %ticks% geq 18 (
  set verdict=time limit
  >score.txt echo 0
) else if %checked%==0 (
  set verdict=accepted
) else if %checked%==2 (
  set verdict=wrong answer
) else if %checked%==106 (
  set verdict=bad output
) else (
  set verdict=checker error %checked%
)
"%KIT_BIN%\Tally_Line.exe" %2 totals.txt score.txt Tiklim.Txt
if errorlevel 1 (
  echo judge-sample.bat: Tally_Line failed on test %3 1>&2
  exit /b 1
)
for /f "tokens=2,3" %%a in (totals.txt) do (
  set score=%%a
  set time=%%b
)
rem The columns of the Linux session's table: the number and the two figures right-aligned.
set "cell=     %2"
set "row=%cell:~-5%  "
set "cell=%3                "
set "row=%row%%cell:~0,16% "
set "cell=%verdict%              "
set "row=%row%%cell:~0,14% "
set "cell=      %score%"
set "row=%row%%cell:~-6% "
set "cell=            %time%"
echo %row%%cell:~-12%
exit /b 0
