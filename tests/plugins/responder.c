/* A plug-in with the response export: it records the details it is given and reports
   what its settings say, so a test can follow both ways.

   QuillomereResponse records an 'R' event with the block as received. The filter
   records its 'F' event, then writes back Removed = Tags and Remark = the "Additional
   infos" text; the text "fill" fills all 256 bytes of Remark with 'r', leaving no NUL.
   A filter call that came without a response call before it writes nothing back. */
#define QMT_TAG "responder"
#include "recorder.h"

static TResponseDetails* details;

const char* QuillomerePlugInName(void) {
    qmt_event('N');
    return "Responder";
}

const char* QuillomerePlugInDesc(void) {
    qmt_event('D');
    return "Records the response it is told of and reports its settings.";
}

void QuillomereResponse(TResponseDetails* Details) {
    qmt_record_response(Details);
    details = Details;
}

void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    qmt_record_filter(FileName, &Url, &Response, &Config);
    if (!details)
        return;
    if (QUILLOMERE_HAS_FIELD(details, Removed))
        details->Removed = (uint32_t)Config.Tags;
    if (QUILLOMERE_HAS_FIELD(details, Remark)) {
        if (Config.AddInfos.Length == 4 && memcmp(Config.AddInfos.Chars, "fill", 4) == 0) {
            memset(details->Remark, 'r', sizeof details->Remark);
        } else {
            memcpy(details->Remark, Config.AddInfos.Chars, Config.AddInfos.Length);
            details->Remark[Config.AddInfos.Length] = '\0';
        }
    }
    details = NULL; /* valid only until this call returns */
}
