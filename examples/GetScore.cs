// Grades attempts with QX_Mark from C#: the same file builds on .NET
// Framework (C# 5 is enough), .NET (Core) and Mono. Grades the attempts in
// the file named on the command line, one a line as "total errors1 errors2
// errors3 duration ladder" (32-bit integers and the ladder a or b, e.g.
// "100 1 0 0 300 a"), or one sample without it. Each output line: the
// attempt, "->", the score and the grade label, in the console's encoding.
//
// Windows: the process must match the DLL, x86 for the 32-bit QX_Mark.dll
// and x64 for the 64-bit one; put QX_Mark.dll beside the program.
//   .NET Framework:  csc -platform:x64 GetScore.cs (or x86)  then  GetScore attempts.txt
//   .NET:            in a console project (dotnet new console, this file
//                    replacing Program.cs):  dotnet run -- attempts.txt
// Linux, with Mono (Debian: mono-mcs mono-runtime, and libmono-i18n-cjk4.0-cil
// for code page 932), in a folder holding this file and libQX_Mark.so (or
// with the library on LD_LIBRARY_PATH):
//   $ mcs GetScore.cs
//   $ mono GetScore.exe attempts.txt
// .NET on Linux finds libQX_Mark.so beside the program the same way.
using System;
using System.Globalization;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

static class QXMark
{
    // "QX_Mark" without an extension: each runtime adds its platform's file
    // name (QX_Mark.dll, libQX_Mark.so). Winapi is stdcall on Windows, the
    // convention 32-bit QX_Mark.dll uses, and the C convention elsewhere.
    [DllImport("QX_Mark", EntryPoint = "GetScore", CallingConvention = CallingConvention.Winapi,
               ExactSpelling = true)]
    static extern int GetScore(int total, int errors1, int errors2, int errors3, int reserved1,
                               int reserved2, int duration, int ladderSelect, byte[] gradeText);

    // Returns the score and sets grade to the grade label. ladder is 'a' or
    // 'b' (either case); the library's selector is 0 for ladder A, else B.
    public static int Grade(int total, int errors1, int errors2, int errors3, int duration,
                            char ladder, out string grade)
    {
        var buffer = new byte[11];  // the longest label and its NUL
        int select = char.ToLowerInvariant(ladder) == 'b' ? 1 : 0;
        int score = GetScore(total, errors1, errors2, errors3, 0, 0, duration, select, buffer);
        int length = Array.IndexOf(buffer, (byte)0);
        // The label is Shift-JIS (code page 932). .NET Framework and Mono know
        // it (Mono through its I18N.CJK assembly); .NET registers it in Main.
        grade = Encoding.GetEncoding(932).GetString(buffer, 0, length);
        return score;
    }

    static void Print(int[] a, char ladder)
    {
        string grade;
        int score = Grade(a[0], a[1], a[2], a[3], a[4], ladder, out grade);
        Console.WriteLine(string.Format(CultureInfo.InvariantCulture,
                                        "{0} {1} {2} {3} {4} {5} -> {6} {7}",
                                        a[0], a[1], a[2], a[3], a[4], ladder, score, grade));
    }

    static int Main(string[] args)
    {
#if NETCOREAPP
        Encoding.RegisterProvider(CodePagesEncodingProvider.Instance);
#endif
        if (args.Length == 0)
        {
            Print(new[] { 100, 1, 0, 0, 300 }, 'a');  // 100 1 0 0 300 a -> 114 １０級－Ｅ
            return 0;
        }
        try
        {
            int number = 0;
            foreach (var line in File.ReadLines(args[0]))
            {
                ++number;
                var fields = line.Split((char[])null, StringSplitOptions.RemoveEmptyEntries);
                var counts = new int[5];
                if (fields.Length != 6 || !TryParseAll(fields, counts) ||
                    fields[5].Length != 1 || "aAbB".IndexOf(fields[5][0]) < 0)
                {
                    Console.Error.WriteLine("{0}:{1}: expected total errors1 errors2 errors3 " +
                                            "duration ladder (a or b)", args[0], number);
                    return 1;
                }
                Print(counts, fields[5][0]);
            }
        }
        catch (IOException e)
        {
            Console.Error.WriteLine("{0}: {1}", args[0], e.Message);
            return 1;
        }
        return 0;
    }

    // The first values.Length fields as 32-bit integers.
    static bool TryParseAll(string[] fields, int[] values)
    {
        for (int i = 0; i < values.Length; ++i)
        {
            if (!int.TryParse(fields[i], NumberStyles.AllowLeadingSign,
                              CultureInfo.InvariantCulture, out values[i]))
                return false;
        }
        return true;
    }
}
