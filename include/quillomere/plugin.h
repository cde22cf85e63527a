/*
 * Quillomere filter plug-in interface.
 *
 * A plug-in is a shared library (plugins/NAME.so beside the program) exporting
 * three functions with C linkage under these exact names; this header declares
 * them, so a C or C++ plug-in only has to define them:
 *
 *   const char* QuillomerePlugInName(void);   display name; NULL: "not a plug-in"
 *   const char* QuillomerePlugInDesc(void);   description; NULL shows as empty
 *   void QuillomereFilter(const char* FileName, TUrlInfo Url,
 *                         TResponseInfo Response, TFilterConfig Config);
 *
 * A library lacking any of the three is refused at loading and unloaded at
 * once, as is one whose name function returns NULL.
 *
 * When and how often: the name function is called three times while the
 * library is registered at start-up and never again, and must give the same
 * text each time; the description function each time the user selects the
 * plug-in in the "Filters" window; the filter once per "Applied:" entry that
 * names the plug-in, at the end of every download.
 *
 * Ownership and lifetime: texts returned by the name and description functions
 * belong to the plug-in (a constant is fine); the program copies them at once
 * and never writes or frees them. FileName belongs to the program and is valid
 * only during the call. The three blocks are copies passed by value: a filter
 * may change them, and the changes go nowhere. The library stays loaded until
 * the main window closes.
 *
 * The file: FileName is the full path of the downloaded file, closed when the
 * filter is called, holding the response body exactly as received (chunk
 * framing and content coding included). The filter works on it in place: it
 * may read, rewrite, shorten or replace it. Each filter sees the file as the
 * previous one left it.
 *
 * Threading: every call comes from the program's single GUI thread, one at a
 * time; the program waits for each call to return. There is no callback into
 * the program.
 *
 * An optional fourth export tells a plug-in about the response and lets it say
 * what its filter did (see TResponseDetails below):
 *
 *   void QuillomereResponse(TResponseDetails* Details);
 *
 * Libraries without it keep working exactly as before.
 *
 * Texts are 8-bit, in the system's encoding (UTF-8 for what the user types).
 * A fixed text is a length byte followed by 255 character bytes, with no
 * terminating NUL: read exactly Length characters. The program zeroes the
 * bytes after the text, but a plug-in should not rely on that.
 */
#ifndef QUILLOMERE_PLUGIN_H
#define QUILLOMERE_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

/* The blocks are little-endian on the wire; the program passes them in native order. */
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) &&                                 \
    __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the plug-in blocks are little-endian"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The platform's C calling convention: stdcall on 32-bit Windows, the default elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define QUILLOMERE_CALL __stdcall
#else
#define QUILLOMERE_CALL
#endif

#if defined(_WIN32)
#define QUILLOMERE_EXPORT __declspec(dllexport)
#else
#define QUILLOMERE_EXPORT __attribute__((visibility("default")))
#endif

#define QUILLOMERE_NAME_EXPORT "QuillomerePlugInName"
#define QUILLOMERE_DESC_EXPORT "QuillomerePlugInDesc"
#define QUILLOMERE_FILTER_EXPORT "QuillomereFilter"

/* A text of at most 255 bytes: Length, then the characters. */
typedef struct TFixedText {
    uint8_t Length;
    char Chars[255];
} TFixedText;

/* The URL of the download as split when it started; each part cut to 255 bytes. */
typedef struct TUrlInfo {
    TFixedText FullUrl;   /* the URL as typed */
    TFixedText Protocol;  /* protocol part */
    TFixedText Host;      /* host part */
    TFixedText Path;      /* directory path part, starts and ends with "/" */
    TFixedText FilePart;  /* file part, possibly empty */
    TFixedText PathNFile; /* path-and-file part: the request target */
} TUrlInfo;

/* What the response said about its framing. */
typedef struct TResponseInfo {
    TFixedText TransferEncoding; /* the Transfer-Encoding header's value; empty if none */
} TResponseInfo;

/* The settings the user gave this plug-in; 0 and empty until configured. */
typedef struct TFilterConfig {
    int32_t Tags;        /* an integer, or 32 flags: flag k (1..32) is bit k-1 */
    TFixedText AddInfos; /* "Additional infos", lines joined by CR LF */
} TFilterConfig;

/* The optional fourth export, "QuillomereResponse": when a library has it, the program
   calls it right before every call of the library's filter, with the final response of
   the download that filter call works on. Details, and all it points to, stay valid
   until that filter call has returned: keep the pointer for it, or copy what you need.

   The block is versioned: Size is its size as the program built it. Later versions only
   add fields after its end (after the whole of sizeof(TResponseDetails) as it stands here,
   padding included, so that no new field lies within an older block's Size); read or
   write a field only when Size covers it (QUILLOMERE_HAS_FIELD). The program zeroes the
   fields the plug-in writes before the call and reads them after the filter has
   returned. */
#define QUILLOMERE_RESPONSE_EXPORT "QuillomereResponse"

/* Removed: the codings the filter took off the file. */
#define QUILLOMERE_REMOVED_TRANSFER_CODING 1u /* the chunk framing */
#define QUILLOMERE_REMOVED_CONTENT_CODING                                                          \
    2u /* every content coding (gzip, deflate, ...),                                               \
          and every transfer coding but chunked */

typedef struct TResponseDetails {
    uint32_t Size;         /* bytes of this block as the program built it */
    int32_t StatusCode;    /* of the final response; 0 when no answer came */
    int64_t ContentLength; /* the body length it announced; -1 when none */
    const char* FinalUrl;  /* where the body came from, after redirects; NUL-terminated */
    /* The final response's header as received: its status line and field lines, each
       ended by CR LF; NUL-terminated. HeaderSize counts its bytes before that NUL (the
       server may have sent a NUL inside a line). */
    const char* Header;
    uint64_t HeaderSize;
    /* Written by the plug-in during its filter call: */
    uint32_t Removed; /* QUILLOMERE_REMOVED_* flags for what the filter took off */
    /* Why the filter left the file as it was, in a few words ("bad CRC", "cut short"),
       NUL-terminated; empty when it has nothing to say. */
    char Remark[256];
} TResponseDetails;

#define QUILLOMERE_HAS_FIELD(details, field)                                                       \
    ((details)->Size >= offsetof(TResponseDetails, field) + sizeof((details)->field))

typedef const char*(QUILLOMERE_CALL* TQuillomerePlugInName)(void);
typedef const char*(QUILLOMERE_CALL* TQuillomerePlugInDesc)(void);
typedef void(QUILLOMERE_CALL* TQuillomereFilter)(const char* FileName, TUrlInfo Url,
                                                 TResponseInfo Response, TFilterConfig Config);
typedef void(QUILLOMERE_CALL* TQuillomereResponse)(TResponseDetails* Details);

/* What a plug-in defines. The program never calls these by name: it looks them up in each
   library it loads. */
QUILLOMERE_EXPORT const char* QUILLOMERE_CALL QuillomerePlugInName(void);
QUILLOMERE_EXPORT const char* QUILLOMERE_CALL QuillomerePlugInDesc(void);
QUILLOMERE_EXPORT void QUILLOMERE_CALL QuillomereFilter(const char* FileName, TUrlInfo Url,
                                                        TResponseInfo Response,
                                                        TFilterConfig Config);
/* Optional. */
QUILLOMERE_EXPORT void QUILLOMERE_CALL QuillomereResponse(TResponseDetails* Details);

#ifdef __cplusplus
}
#endif

/* The layout is part of the binary interface. */
#ifdef __cplusplus
#define QUILLOMERE_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define QUILLOMERE_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
QUILLOMERE_STATIC_ASSERT(sizeof(int32_t) == 4, "Tags is 4 bytes");
QUILLOMERE_STATIC_ASSERT(sizeof(TFixedText) == 256, "TFixedText is 256 bytes");
QUILLOMERE_STATIC_ASSERT(offsetof(TFixedText, Length) == 0, "the length comes first");
QUILLOMERE_STATIC_ASSERT(offsetof(TFixedText, Chars) == 1, "characters follow the length");
QUILLOMERE_STATIC_ASSERT(sizeof(TUrlInfo) == 1536, "TUrlInfo is 1536 bytes");
QUILLOMERE_STATIC_ASSERT(offsetof(TUrlInfo, FullUrl) == 0, "FullUrl at 0");
QUILLOMERE_STATIC_ASSERT(offsetof(TUrlInfo, Protocol) == 256, "Protocol at 256");
QUILLOMERE_STATIC_ASSERT(offsetof(TUrlInfo, Host) == 512, "Host at 512");
QUILLOMERE_STATIC_ASSERT(offsetof(TUrlInfo, Path) == 768, "Path at 768");
QUILLOMERE_STATIC_ASSERT(offsetof(TUrlInfo, FilePart) == 1024, "FilePart at 1024");
QUILLOMERE_STATIC_ASSERT(offsetof(TUrlInfo, PathNFile) == 1280, "PathNFile at 1280");
QUILLOMERE_STATIC_ASSERT(sizeof(TResponseInfo) == 256, "TResponseInfo is 256 bytes");
QUILLOMERE_STATIC_ASSERT(offsetof(TResponseInfo, TransferEncoding) == 0, "TransferEncoding at 0");
QUILLOMERE_STATIC_ASSERT(sizeof(TFilterConfig) == 260, "TFilterConfig is 260 bytes");
QUILLOMERE_STATIC_ASSERT(offsetof(TFilterConfig, Tags) == 0, "Tags at 0");
QUILLOMERE_STATIC_ASSERT(offsetof(TFilterConfig, AddInfos) == 4, "AddInfos at 4");
QUILLOMERE_STATIC_ASSERT(offsetof(TResponseDetails, Size) == 0, "the size comes first");
QUILLOMERE_STATIC_ASSERT(offsetof(TResponseDetails, ContentLength) == 8, "ContentLength at 8");

#endif
