{ QX_Mark for Delphi and Free Pascal: the GetScore import, with the library
  file and calling convention chosen per platform. Used by QXMark.pas, which
  says how to build and run it. }
unit QX_Mark;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

interface

const
{$IFDEF MSWINDOWS}
  QXMarkLibrary = 'QX_Mark.dll';
{$ELSE}
  { Linked as -lQX_Mark: libQX_Mark.so at build time, and at run time the
    file its soname names, libQX_Mark.so.1, found by the dynamic loader. }
  QXMarkLibrary = 'QX_Mark';
{$ENDIF}
  { Smallest label buffer: the longest label, 10 bytes, and its NUL. }
  GradeTextSize = 11;

type
  TGradeText = array[0..GradeTextSize - 1] of AnsiChar;

{ Returns the score and writes the grade label, NUL-terminated Shift-JIS
  (code page 932) bytes, into GradeText. Only the low 16 bits of Duration and
  LadderSelect are read; Reserved1 and Reserved2 are not read at all.
  stdcall is the convention of 32-bit QX_Mark.dll (the 64-bit one has a single
  convention); elsewhere the library uses the C convention. }
function GetScore(Total, Errors1, Errors2, Errors3, Reserved1, Reserved2, Duration,
  LadderSelect: Integer; GradeText: PAnsiChar): Integer;
  {$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}; external QXMarkLibrary name 'GetScore';

implementation

end.
