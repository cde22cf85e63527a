/* A filter that crashes when the test asks it to: when the file named by QMT_CRASH_FILE
   exists, it removes that file, appends "crashed;" to the file it filters (so a test sees
   the file as the filters left it) and crashes. Other calls leave the file as it is.
   The test decides which downloads crash, so it can also keep one host alive for long.
   Nothing is recorded: a long run must not grow a log. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "quillomere/plugin.h"

const char* QuillomerePlugInName(void) {
    return "Crash when asked";
}

const char* QuillomerePlugInDesc(void) {
    return "Crashes when its test asks it to.";
}

void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    (void)Url;
    (void)Response;
    (void)Config;
    const char* ask = getenv("QMT_CRASH_FILE");
    if (!ask || unlink(ask) != 0)
        return;
    FILE* f = fopen(FileName, "ab");
    if (f) {
        fputs("crashed;", f);
        fclose(f);
    }
    volatile int* volatile nowhere = NULL; /* the compiler cannot know it is null */
    *nowhere = 1;
}
