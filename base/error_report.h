// Framed error reports of the special functions, written on standard error.
//
// A report has a level; the process-wide level delta is added to it. Reports
// whose level ends below -1 write nothing; level 2 or more is fatal: the lines
// carry the "Error: " prefix and finishing the report throws RuntimeError.
#pragma once

// Begins a report. A level of -1001 or less is not a report: it sets the
// level delta to level + 10000. Flag '.' finishes the report at once.
// Throws RuntimeError when a fatal report finishes.
void reportError(const char* routine, long number, long level, const char* message, char flag);
// Adds a text line "%s \n".
void reportErrorMore(const char* text, char flag);
// Adds a line with a label and an integer.
void reportIntValue(const char* label, long value, char flag);
// Adds a line with a label and a real number.
void reportRealValue(const char* label, char flag, double value);
// reportError, then the integer line.
void reportErrorWithInt(const char* routine, long number, long level, const char* message,
                        const char* label, long value, char flag);
// reportError, then the real line.
void reportErrorWithReal(const char* routine, long number, long level, const char* message,
                         const char* label, char flag, double value);
// Writes the closing line. Throws RuntimeError ("<routine>: <message>") when
// the report is fatal.
void finishErrorReport();
// Sets the level delta added to every later report's level.
void setErrorLevelDelta(long delta);
