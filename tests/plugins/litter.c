/* Leaves files of its own beside the download, as QMT_LITTER says: 1 a new version under
   "tmp.XXXXXX" (as the guide's example names it), a hidden ".tmp.part" and a folder
   "tmp.d" with a file in it, then returns; 2 the new version, then waits to be stopped. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quillomere/plugin.h"

const char* QuillomerePlugInName(void) {
    return QMT_NAME;
}

const char* QuillomerePlugInDesc(void) {
    return "Leaves files beside the download.";
}

static void writeTo(const char* path, const char* text) {
    FILE* f = fopen(path, "wb");
    if (f) {
        fputs(text, f);
        fclose(f);
    }
}

void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    (void)Url;
    (void)Response;
    (void)Config;
    char path[4096];
    snprintf(path, sizeof path, "%s.XXXXXX", FileName);
    const int fd = mkstemp(path);
    if (fd >= 0) {
        if (write(fd, "a new version, never put in place", 33) != 33)
            perror("write");
        close(fd);
    }
    if (QMT_LITTER == 2) {
        for (;;)
            pause();
    }
    const char* slash = strrchr(FileName, '/');
    const int folder = slash ? (int)(slash - FileName) : 0;
    snprintf(path, sizeof path, "%.*s/.%s.part", folder, FileName, slash ? slash + 1 : FileName);
    writeTo(path, "hidden");
    snprintf(path, sizeof path, "%s.d", FileName);
    mkdir(path, 0700);
    snprintf(path, sizeof path, "%s.d/inner", FileName);
    writeTo(path, "inside");
}
