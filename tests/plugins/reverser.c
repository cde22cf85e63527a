/* Replaces the file by a new one holding its bytes in reverse order. */
#define QMT_TAG "reverser"
#include <stdio.h>

#include "recorder.h"

const char* QuillomerePlugInName(void) {
    qmt_event('N');
    return "Reverser";
}

const char* QuillomerePlugInDesc(void) {
    qmt_event('D');
    return "Reverses the file.";
}

void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    /* Logged first, so the 'F' record holds the bytes as they were before the reversal. */
    qmt_record_filter(FileName, &Url, &Response, &Config);
    size_t size;
    unsigned char* content = qmt_read_file(FileName, &size);
    if (!content)
        return;
    size_t n = strlen(FileName);
    char* fresh = (char*)malloc(n + 5);
    if (!fresh) {
        free(content);
        return;
    }
    memcpy(fresh, FileName, n);
    memcpy(fresh + n, ".new", 5);
    FILE* f = fopen(fresh, "wb");
    if (f) {
        /* Counts from size down to 1, since an unsigned index can't go below 0: "abc" goes out as
           c, b, a. */
        for (size_t i = size; i > 0; --i)
            fputc(content[i - 1], f);
        fclose(f);
        /* Comes after fclose flushes the buffer, since the rename puts this file in the original's
           place. */
        rename(fresh, FileName);
    }
    free(fresh);
    free(content);
}
