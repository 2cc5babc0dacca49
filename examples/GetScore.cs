// Grades an attempt with QX_Mark.dll from C# (.NET). The process must match
// the DLL: x86 for the 32-bit one, x64 for the 64-bit one.
using System;
using System.Runtime.InteropServices;
using System.Text;

static class QXMark
{
    [DllImport("QX_Mark.dll", EntryPoint = "GetScore", CallingConvention = CallingConvention.StdCall,
               ExactSpelling = true)]
    static extern int GetScore(int total, int errors1, int errors2, int errors3, int reserved1,
                               int reserved2, int duration, int ladderSelect, byte[] gradeText);

    // The label is Shift-JIS (code page 932). On .NET Core and later, call
    // Encoding.RegisterProvider(CodePagesEncodingProvider.Instance) once first.
    public static (int Score, string Grade) Grade(int total, int errors1, int errors2, int errors3,
                                                  int duration = 300, int ladder = 0)
    {
        var buffer = new byte[11];  // the longest label and its NUL
        int score = GetScore(total, errors1, errors2, errors3, 0, 0, duration, ladder, buffer);
        int length = Array.IndexOf(buffer, (byte)0);
        return (score, Encoding.GetEncoding(932).GetString(buffer, 0, length));
    }

    static void Main()
    {
        Encoding.RegisterProvider(CodePagesEncodingProvider.Instance);
        var (score, grade) = Grade(100, 1, 0, 0);
        Console.WriteLine($"{score} {grade}");  // 114 １０級－Ｅ
    }
}
