/* A filter that turns on the other plug-ins: it sends every filter host process it finds
   in /proc, but its own host, the signal its Tags give (SIGKILL when 0), and leaves the
   file alone. It appends to the file named by QMT_KILLS_FILE one line with the number of
   signals that reached a process, so a test knows whether the kill landed. */
#define QMT_TAG "killer"
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "recorder.h"

/* The parent of pid (as /proc shows it), or 0. */
static long qmt_parent(long pid) {
    char path[64], buf[512];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* f = fopen(path, "r");
    if (!f)
        return 0;
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    const char* close = strrchr(buf, ')');
    return close && close[1] == ' ' && close[2] ? strtol(close + 4, NULL, 10) : 0;
}

static int qmt_is_host(long pid) {
    char path[64], comm[64] = "";
    snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    FILE* f = fopen(path, "r");
    if (!f)
        return 0;
    if (!fgets(comm, sizeof comm, f))
        comm[0] = '\0';
    fclose(f);
    return strncmp(comm, "quillomere-filt", 15) == 0;
}

const char* QuillomerePlugInName(void) {
    qmt_event('N');
    return "Host killer";
}

const char* QuillomerePlugInDesc(void) {
    qmt_event('D');
    return "Kills the other filter hosts.";
}

void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    qmt_record_filter(FileName, &Url, &Response, &Config);
    const int sig = Config.Tags ? Config.Tags : SIGKILL;
    /* Its own host: this process and those above it, by the ids /proc gives. */
    long mine[16];
    int nmine = 0;
    char self[32];
    ssize_t len = readlink("/proc/self", self, sizeof self - 1);
    long at = 0;
    if (len > 0) {
        self[len] = '\0';
        at = strtol(self, NULL, 10);
    }
    while (at > 1 && nmine < 16) {
        mine[nmine++] = at;
        at = qmt_parent(at);
    }
    int landed = 0;
    DIR* proc = opendir("/proc");
    struct dirent* e;
    while (proc && (e = readdir(proc)) != NULL) {
        char* end;
        long pid = strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || !qmt_is_host(pid))
            continue;
        int own = 0;
        for (int i = 0; i < nmine; ++i)
            own = own || mine[i] == pid;
        if (!own && kill((pid_t)pid, sig) == 0)
            ++landed;
    }
    if (proc)
        closedir(proc);
    const char* kills = getenv("QMT_KILLS_FILE");
    FILE* f = kills ? fopen(kills, "ab") : NULL;
    if (f) {
        fprintf(f, "%d\n", landed);
        fclose(f);
    }
}
