{ Grades attempts with QX_Mark from Delphi or Free Pascal, 32-bit or 64-bit,
  through the unit QX_Mark.pas. Grades the attempts in the file named on the
  command line, one a line as "total errors1 errors2 errors3 duration ladder"
  (32-bit integers and the ladder a or b, e.g. "100 1 0 0 300 a"), or one
  sample without it. Each output line: the attempt, "->", the score and the
  grade label. The label is Shift-JIS (code page 932): on Windows it is
  written as it is, the console's own encoding under code page 932 (chcp
  932, the default of Japanese Windows); elsewhere it is converted to the
  terminal's encoding (the locale's, e.g. UTF-8) by the cwstring unit.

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
  {$IFDEF UNIX}cwstring, {$ENDIF}  { code page conversions through the C library }
  QX_Mark;

{ The grade label as text in the console's encoding. }
function LabelText(const Text: TGradeText): RawByteString;
begin
  Result := PAnsiChar(@Text[0]);
  {$IFNDEF MSWINDOWS}
  SetCodePage(Result, 932, False);  { what the bytes are }
  SetCodePage(Result, DefaultSystemCodePage, True);  { converted }
  {$ENDIF}
end;

{ Ladder is 'a' or 'b' (either case); the library's selector is 0 for
  ladder A, anything else for B. }
procedure Grade(Total, Errors1, Errors2, Errors3, Duration: Integer; Ladder: AnsiChar);
var
  Text: TGradeText;
  Score: Integer;
begin
  Score := GetScore(Total, Errors1, Errors2, Errors3, 0, 0, Duration, Ord(Ladder in ['b', 'B']),
    @Text[0]);
  WriteLn(Total, ' ', Errors1, ' ', Errors2, ' ', Errors3, ' ', Duration, ' ', Ladder, ' -> ',
    Score, ' ', LabelText(Text));
end;

{ The next field of S from P on, after spaces or tabs. }
function NextField(const S: AnsiString; var P: Integer): AnsiString;
var
  Start: Integer;
begin
  while (P <= Length(S)) and (S[P] in [' ', #9]) do Inc(P);
  Start := P;
  while (P <= Length(S)) and not (S[P] in [' ', #9, #13]) do Inc(P);
  Result := Copy(S, Start, P - Start);
end;

{ Reads a line's five 32-bit integers and its ladder letter. }
function ParseAttempt(const S: AnsiString; var A: array of Integer; var Ladder: AnsiChar): Boolean;
var
  I, P, Code: Integer;
  V: Int64;
  Field: AnsiString;
begin
  Result := False;
  P := 1;
  for I := 0 to High(A) do
  begin
    Field := NextField(S, P);
    Val(Field, V, Code);
    if (Field = '') or (Code <> 0) or (V < Low(Integer)) or (V > High(Integer)) then Exit;
    A[I] := V;
  end;
  Field := NextField(S, P);
  if (Length(Field) <> 1) or not (Field[1] in ['a', 'A', 'b', 'B']) then Exit;
  Ladder := Field[1];
  while (P <= Length(S)) and (S[P] in [' ', #9, #13]) do Inc(P);
  Result := P > Length(S);
end;

var
  Attempts: TextFile;
  S: AnsiString;
  A: array[0..4] of Integer;
  Ladder: AnsiChar;
  Line: Integer;
begin
  if ParamCount = 0 then
  begin
    Grade(100, 1, 0, 0, 300, 'a');  { 100 1 0 0 300 a -> 114 １０級－Ｅ }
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
    if (IOResult <> 0) or not ParseAttempt(S, A, Ladder) then
    begin
      WriteLn(ErrOutput, ParamStr(1), ':', Line,
        ': expected total errors1 errors2 errors3 duration ladder (a or b)');
      Halt(1);
    end;
    Grade(A[0], A[1], A[2], A[3], A[4], Ladder);
  end;
  {$I+}
  CloseFile(Attempts);
end.
