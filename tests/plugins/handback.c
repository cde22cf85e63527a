/* Hands back something other than a downloaded file at its name, as QMT_HANDBACK says:
   1 a symbolic link to "secret" beside it, 2 a hard link to "secret", 3 a FIFO,
   4 a folder, 5 nothing, 6 the file as it came while claiming, through the fourth export,
   that it removed its content coding. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quillomere/plugin.h"

static TResponseDetails* details;

const char* QuillomerePlugInName(void) {
    return QMT_NAME;
}

const char* QuillomerePlugInDesc(void) {
    return "Hands back something other than the downloaded file.";
}

void QuillomereResponse(TResponseDetails* Details) {
    details = Details;
}

void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    (void)Url;
    (void)Response;
    (void)Config;
    char secret[4096];
    const char* slash = strrchr(FileName, '/');
    const int folder = slash ? (int)(slash - FileName) : 0;
    snprintf(secret, sizeof secret, "%.*s/secret", folder, FileName);
    switch (QMT_HANDBACK) {
    case 1:
        unlink(FileName);
        if (symlink(secret, FileName) != 0)
            perror("symlink");
        break;
    case 2:
        unlink(FileName);
        if (link(secret, FileName) != 0)
            perror("link");
        break;
    case 3:
        unlink(FileName);
        mkfifo(FileName, 0600);
        break;
    case 4:
        unlink(FileName);
        mkdir(FileName, 0700);
        break;
    case 5:
        unlink(FileName);
        break;
    case 6:
        if (details && QUILLOMERE_HAS_FIELD(details, Removed))
            details->Removed = QUILLOMERE_REMOVED_CONTENT_CODING;
        break;
    }
    details = NULL;
}
