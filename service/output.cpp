/*
 * Formats printf-style text into a string, then writes it byte by byte, turning each "\n" into
 * kLineEnd. PrintOut and WriteOut send the result to standard output, and PrintErr sends it to
 * standard error. The program message also adds a name prefix and a closing line end. ErrorReport
 * writes its message to standard error and ends the process with exit code 1.
 */
#include "service/output.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

static void WriteConverted(FILE* stream, const std::string& text)
{
    // Only the newline byte is replaced; a "\r" already in the text is written as it stands, so
    // "\r\n" in the text comes out as "\r\r\n".
    for (char c : text) {
        if (c == '\n') fputs(kLineEnd, stream);
        else fputc(c, stream);
    }
}

static std::string Format(const char* format, va_list args)
{
    char buf[4096];
    // Output longer than 4095 characters is cut by vsnprintf, which still ends the buffer with a
    // terminator.
    vsnprintf(buf, sizeof buf, format, args);
    return buf;
}

void PrintProgramMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string msg = Format(format, args);
    va_end(args);
    fprintf(stderr, "%s: ", kProgramName);
    WriteConverted(stderr, msg);
    // A line end is added only when the formatted text does not already end in "\n"; an empty
    // message still gets one.
    if (msg.empty() || msg.back() != '\n') fputs(kLineEnd, stderr);
}

void PrintConditionLine(const OFCondition& cond)
{
    fprintf(stderr, "%04x:%04x %s%s", cond.module(), cond.code(), cond.text(), kLineEnd);
}

void PrintOut(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteConverted(stdout, Format(format, args));
    va_end(args);
}

void PrintErr(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteConverted(stderr, Format(format, args));
    va_end(args);
}

void WriteOut(const std::string& text) { WriteConverted(stdout, text); }

void ErrorReport(const std::string& message)
{
    PrintErr("error: %s\n", message.c_str());
    exit(1);
}

void PrintRefusalLine()
{
    fputs("Invalid procedure call. This program can not run as a single application!", stdout);
}

void PrintVersionReport() {}
