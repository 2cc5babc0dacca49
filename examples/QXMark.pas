{ Grades an attempt with QX_Mark.dll from Delphi or Free Pascal (32-bit or 64-bit). }
program QXMark;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}
{$APPTYPE CONSOLE}

function GetScore(Total, Errors1, Errors2, Errors3, Reserved1, Reserved2, Duration,
  LadderSelect: Integer; GradeText: PAnsiChar): Integer; stdcall;
  external 'QX_Mark.dll' name 'GetScore';

var
  Grade: array[0..10] of AnsiChar;  { the longest label and its NUL }
  Score: Integer;
begin
  Score := GetScore(100, 1, 0, 0, 0, 0, 300, 0, @Grade[0]);
  { Grade holds Shift-JIS (code page 932) bytes, e.g. for a RawByteString: }
  { SetCodePage(S, 932, False) }
  WriteLn(Score, ' ', PAnsiChar(@Grade[0]));
end.
