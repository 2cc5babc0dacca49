{ Grades attempts with QX_Mark from Delphi or Free Pascal, 32-bit or 64-bit,
  through the unit QX_Mark.pas. Grades the attempts in the file named on the
  command line, one a line as "total errors1 errors2 errors3 duration ladder",
  or one sample without it. Each output line: the attempt, "->", the score and
  the grade label in its Shift-JIS bytes (for text, e.g. in a RawByteString:
  SetCodePage(S, 932, False)).

  Windows, with QX_Mark.dll of the program's architecture beside it:
    fpc QXMark.pas   (or in Delphi: dcc64 QXMark.pas, dcc32 for 32-bit)
    QXMark attempts.txt
  Linux, in a folder holding both .pas files, libQX_Mark.so and
  libQX_Mark.so.1 (or with -Fl and LD_LIBRARY_PATH naming their folder):
    $ fpc -Fl. QXMark.pas
    $ LD_LIBRARY_PATH=. ./QXMark attempts.txt }
program QXMark;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}
{$APPTYPE CONSOLE}

uses
  QX_Mark;

procedure Grade(Total, Errors1, Errors2, Errors3, Duration, Ladder: Integer);
var
  Text: TGradeText;
  Score: Integer;
begin
  Score := GetScore(Total, Errors1, Errors2, Errors3, 0, 0, Duration, Ladder, @Text[0]);
  WriteLn(Total, ' ', Errors1, ' ', Errors2, ' ', Errors3, ' ', Duration, ' ', Ladder, ' -> ',
    Score, ' ', PAnsiChar(@Text[0]));
end;

{ Reads the six 32-bit integers of a line, separated by spaces or tabs. }
function ParseAttempt(const S: AnsiString; var A: array of Integer): Boolean;
var
  I, P, Start, Code: Integer;
  V: Int64;
begin
  Result := False;
  P := 1;
  for I := 0 to High(A) do
  begin
    while (P <= Length(S)) and (S[P] in [' ', #9]) do Inc(P);
    Start := P;
    while (P <= Length(S)) and not (S[P] in [' ', #9, #13]) do Inc(P);
    Val(Copy(S, Start, P - Start), V, Code);
    if (P = Start) or (Code <> 0) or (V < Low(Integer)) or (V > High(Integer)) then Exit;
    A[I] := V;
  end;
  while (P <= Length(S)) and (S[P] in [' ', #9, #13]) do Inc(P);
  Result := P > Length(S);
end;

var
  Attempts: TextFile;
  S: AnsiString;
  A: array[0..5] of Integer;
  Line: Integer;
begin
  if ParamCount = 0 then
  begin
    Grade(100, 1, 0, 0, 300, 0);  { 100 1 0 0 300 0 -> 114 and １０級－Ｅ in Shift-JIS }
    Exit;
  end;
  AssignFile(Attempts, ParamStr(1));
  {$I-}
  Reset(Attempts);
  if IOResult <> 0 then
  begin
    WriteLn(ErrOutput, ParamStr(1), ': cannot open');
    Halt(1);
  end;
  Line := 0;
  while not Eof(Attempts) do
  begin
    Inc(Line);
    ReadLn(Attempts, S);
    if (IOResult <> 0) or not ParseAttempt(S, A) then
    begin
      WriteLn(ErrOutput, ParamStr(1), ':', Line,
        ': expected total errors1 errors2 errors3 duration ladder');
      Halt(1);
    end;
    Grade(A[0], A[1], A[2], A[3], A[4], A[5]);
  end;
  {$I+}
  CloseFile(Attempts);
end.
