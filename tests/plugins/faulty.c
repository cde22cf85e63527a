/* A plug-in that misbehaves in one way, chosen when it is built: it crashes, hangs or
   ends its process in its filter, in its name function or while its library loads, or
   its filter closes every descriptor it did not open (the host's channel among them).
   QMT_FAULT is one of the FAULT_* values below; QMT_NAME is the name it reports.
   A filter that misbehaves first appends "<tag>;" to the file, so a test sees that it
   ran and that the file stays as it left it. */
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "recorder.h"

#define FAULT_CRASH_IN_FILTER 1
#define FAULT_HANG_IN_FILTER 2
#define FAULT_EXIT_IN_FILTER 3
#define FAULT_CRASH_IN_NAME 4
#define FAULT_CRASH_WHEN_LOADED 5
#define FAULT_HANG_WHEN_LOADED 6
#define FAULT_CLOSE_IN_FILTER 7

static void crash(void) {
    volatile int* volatile nowhere = NULL; /* the compiler cannot know it is null */
    *nowhere = 1;
}

static void hang(void) {
    for (;;)
        pause();
}

__attribute__((constructor)) static void qmt_faulty_loaded(void) {
    if (QMT_FAULT == FAULT_CRASH_WHEN_LOADED)
        crash();
    if (QMT_FAULT == FAULT_HANG_WHEN_LOADED)
        hang();
}

const char* QuillomerePlugInName(void) {
    qmt_event('N');
    if (QMT_FAULT == FAULT_CRASH_IN_NAME)
        crash();
    return QMT_NAME;
}

const char* QuillomerePlugInDesc(void) {
    qmt_event('D');
    return "Misbehaves.";
}

void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    qmt_record_filter(FileName, &Url, &Response, &Config);
    qmt_append(FileName, QMT_TAG ";");
    if (QMT_FAULT == FAULT_CRASH_IN_FILTER)
        crash();
    if (QMT_FAULT == FAULT_HANG_IN_FILTER)
        hang();
    if (QMT_FAULT == FAULT_EXIT_IN_FILTER)
        exit(3);
    if (QMT_FAULT == FAULT_CLOSE_IN_FILTER)
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
}
