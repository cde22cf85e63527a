/* A plug-in whose name and description are hostile data, as built:
     QMT_HUGE: a name of 10 MB ("ab" and then "é" over and over, so that 255 bytes end in
               the middle of a character) and a description of 10 MB of "d"
     QMT_RTL:  a name with a right-to-left override in it, so that it would show as
               "Right gnimoc" reversed, and a description with one too
   Its filter appends "<tag>;" to the file and, when Tags is 1, crashes after that, so
   that the program has to name it in a box. */
#include <stdlib.h>
#include <string.h>

#include "recorder.h"

#define QMT_MB10 (10u << 20)

static char* qmt_name;
static char* qmt_desc;

static void qmt_make_texts(void) {
    if (qmt_name)
        return;
#ifdef QMT_HUGE
    qmt_name = (char*)malloc(QMT_MB10 + 1);
    qmt_desc = (char*)malloc(QMT_MB10 + 1);
    if (!qmt_name || !qmt_desc)
        abort();
    qmt_name[0] = 'a';
    qmt_name[1] = 'b';
    for (size_t i = 2; i + 1 < QMT_MB10; i += 2) {
        qmt_name[i] = (char)0xc3;
        qmt_name[i + 1] = (char)0xa9;
    }
    qmt_name[QMT_MB10] = '\0';
    memset(qmt_desc, 'd', QMT_MB10);
    qmt_desc[QMT_MB10] = '\0';
#else
    /* "Left " U+202E "gnimoc" U+202C: shown as "Left coming" if obeyed */
    qmt_name = strdup("Left \xe2\x80\xae"
                      "gnimoc\xe2\x80\xac");
    qmt_desc = strdup("Safe \xe2\x80\xae"
                      "txet\xe2\x80\xac\r\nSecond \xe2\x81\xa7line");
#endif
}

const char* QuillomerePlugInName(void) {
    qmt_event('N');
    qmt_make_texts();
    return qmt_name;
}

const char* QuillomerePlugInDesc(void) {
    qmt_event('D');
    qmt_make_texts();
    return qmt_desc;
}

void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    qmt_record_filter(FileName, &Url, &Response, &Config);
    qmt_append(FileName, QMT_TAG ";");
    if (Config.Tags == 1) {
        volatile int* volatile nowhere = NULL;
        *nowhere = 1;
    }
}
