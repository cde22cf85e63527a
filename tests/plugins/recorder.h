/*
 * Shared part of the test plug-ins: each call into a plug-in appends one record to a
 * binary log, so a test sees exactly what the program passed and in which order.
 *
 * The log is the file named by QM_PLUGIN_RECORD; without it, a filter writes beside
 * the downloaded file (FileName followed by ".rec") and the other events go nowhere.
 *
 * Record: kind (1 byte: 'L' loaded, 'N' name, 'D' description, 'F' filter, 'R'
 * response, 'U' unloaded), tag length (1 byte), tag. An 'F' record goes on with the
 * file name (32-bit length, bytes), the three blocks exactly as received (1536 + 256 +
 * 260 bytes), and the file's content when the filter started (32-bit length, bytes).
 * An 'R' record goes on with the response block's Size (32 bits), StatusCode (32),
 * ContentLength (64), the final URL up to its NUL (32-bit length, bytes), the header's
 * HeaderSize bytes (32-bit length, bytes), and Removed and the 256 bytes of Remark as
 * the plug-in found them. Numbers are little-endian.
 *
 * Each plug-in defines QMT_TAG before including this file.
 */
#ifndef QMT_RECORDER_H
#define QMT_RECORDER_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quillomere/plugin.h"

static inline FILE* qmt_open_log(const char* fileName) {
    const char* path = getenv("QM_PLUGIN_RECORD");
    if (path && *path)
        return fopen(path, "ab");
    if (!fileName)
        return NULL;
    size_t n = strlen(fileName);
    char* beside = (char*)malloc(n + 5);
    if (!beside)
        return NULL;
    memcpy(beside, fileName, n);
    memcpy(beside + n, ".rec", 5);
    FILE* f = fopen(beside, "ab");
    free(beside);
    return f;
}

static inline void qmt_u32(FILE* f, uint32_t v) {
    unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                          (unsigned char)(v >> 24)};
    fwrite(b, 1, 4, f);
}

static inline void qmt_head(FILE* f, char kind) {
    unsigned char len = (unsigned char)strlen(QMT_TAG);
    fputc(kind, f);
    fputc(len, f);
    fwrite(QMT_TAG, 1, len, f);
}

static inline void qmt_event(char kind) {
    FILE* f = qmt_open_log(NULL);
    if (!f)
        return;
    qmt_head(f, kind);
    fclose(f);
}

/* The whole file, or NULL with *size 0 when it cannot be read. */
static inline unsigned char* qmt_read_file(const char* path, size_t* size) {
    *size = 0;
    FILE* f = fopen(path, "rb");
    if (!f)
        return NULL;
    size_t cap = 4096, n = 0, got;
    unsigned char* buf = (unsigned char*)malloc(cap);
    while (buf && (got = fread(buf + n, 1, cap - n, f)) > 0) {
        n += got;
        if (n == cap) {
            unsigned char* bigger = (unsigned char*)realloc(buf, cap * 2);
            if (!bigger) {
                free(buf);
                buf = NULL;
                break;
            }
            buf = bigger;
            cap *= 2;
        }
    }
    fclose(f);
    if (buf)
        *size = n;
    return buf;
}

static inline void qmt_record_filter(const char* fileName, const TUrlInfo* url,
                                     const TResponseInfo* response, const TFilterConfig* config) {
    FILE* f = qmt_open_log(fileName);
    if (!f)
        return;
    qmt_head(f, 'F');
    uint32_t n = (uint32_t)strlen(fileName);
    qmt_u32(f, n);
    fwrite(fileName, 1, n, f);
    fwrite(url, 1, sizeof *url, f);
    fwrite(response, 1, sizeof *response, f);
    fwrite(config, 1, sizeof *config, f);
    size_t size;
    unsigned char* content = qmt_read_file(fileName, &size);
    qmt_u32(f, (uint32_t)size);
    if (content)
        fwrite(content, 1, size, f);
    free(content);
    fclose(f);
}

static inline void qmt_record_response(const TResponseDetails* d) {
    FILE* f = qmt_open_log(NULL);
    if (!f)
        return;
    qmt_head(f, 'R');
    qmt_u32(f, d->Size);
    qmt_u32(f, (uint32_t)d->StatusCode);
    qmt_u32(f, (uint32_t)((uint64_t)d->ContentLength & 0xffffffffu));
    qmt_u32(f, (uint32_t)((uint64_t)d->ContentLength >> 32));
    uint32_t n = d->FinalUrl ? (uint32_t)strlen(d->FinalUrl) : 0;
    qmt_u32(f, n);
    if (n)
        fwrite(d->FinalUrl, 1, n, f);
    n = d->Header ? (uint32_t)d->HeaderSize : 0;
    qmt_u32(f, n);
    if (n)
        fwrite(d->Header, 1, n, f);
    qmt_u32(f, d->Removed);
    fwrite(d->Remark, 1, sizeof d->Remark, f);
    fclose(f);
}

static inline void qmt_append(const char* fileName, const char* text) {
    FILE* f = fopen(fileName, "ab");
    if (!f)
        return;
    fwrite(text, 1, strlen(text), f);
    fclose(f);
}

__attribute__((constructor)) static void qmt_loaded(void) {
    qmt_event('L');
}

__attribute__((destructor)) static void qmt_unloaded(void) {
    qmt_event('U');
}

#endif
