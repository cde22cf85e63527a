/* A plug-in that writes to the host's channel itself: when its name is first asked, it
   sends the program an answer of its own, "Accepted" with a name and an entry text of
   2,000 bytes ("é" over and over), before the host sends the real one. Its name is
   "Forger". */
#define QMT_TAG "forger"
#include <unistd.h>

#include "recorder.h"

static void qmt_put32(unsigned char* at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = (unsigned char)(v >> (8 * i));
}

static void qmt_forge(void) {
    enum { Text = 2000, Body = 1 + 4 + 2 * (4 + Text) };
    static unsigned char frame[4 + Body];
    unsigned char* p = frame;
    qmt_put32(p, Body);
    p += 4;
    *p++ = 'A';
    qmt_put32(p, 0);
    p += 4;
    for (int field = 0; field < 2; ++field) {
        qmt_put32(p, Text);
        p += 4;
        for (int i = 0; i < Text; i += 2) {
            *p++ = 0xc3;
            *p++ = 0xa9;
        }
    }
    if (write(3, frame, sizeof frame) != (ssize_t)sizeof frame)
        _exit(1);
}

const char* QuillomerePlugInName(void) {
    static int asked;
    qmt_event('N');
    if (asked++ == 0)
        qmt_forge();
    return "Forger";
}

const char* QuillomerePlugInDesc(void) {
    qmt_event('D');
    return "Writes to the channel itself.";
}

void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    qmt_record_filter(FileName, &Url, &Response, &Config);
    qmt_append(FileName, "forger;");
}
