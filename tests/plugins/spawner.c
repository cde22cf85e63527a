/* A filter that starts a process that would live on, as its Tags choose:
     Tags & 0xff:  1  fork: a child that sleeps
                   2  double fork: a child forks a grandchild that sleeps, and ends
                   3  setsid: a child leaves the session, forks a grandchild that sleeps
                      and ends (as a daemon does)
     Tags & 0x100: hang in the filter afterwards, until stopped
   The process that lives on writes its id, one line, to the file named by QMT_PIDS_FILE
   before the filter goes on, so a test knows which process to look for. The filter
   appends "spawner;" to the file before it starts anything. */
#define QMT_TAG "spawner"
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "recorder.h"

static void qmt_sleep_forever(int tell) {
    char line[32];
    int n = snprintf(line, sizeof line, "%d\n", (int)getpid());
    if (write(tell, line, (size_t)n) != n)
        _exit(1);
    close(tell);
    for (;;)
        pause();
}

/* Forks a process that writes its id into `tell` and sleeps; in the child, returns never. */
static pid_t qmt_spawn_sleeper(int tell) {
    pid_t pid = fork();
    if (pid == 0)
        qmt_sleep_forever(tell);
    return pid;
}

const char* QuillomerePlugInName(void) {
    qmt_event('N');
    return "Spawner";
}

const char* QuillomerePlugInDesc(void) {
    qmt_event('D');
    return "Starts a process that would live on.";
}

void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    qmt_record_filter(FileName, &Url, &Response, &Config);
    qmt_append(FileName, "spawner;");
    int fds[2];
    if (pipe(fds) != 0)
        return;
    const int kind = Config.Tags & 0xff;
    if (kind == 1) {
        qmt_spawn_sleeper(fds[1]);
    } else if (kind == 2 || kind == 3) {
        pid_t middle = fork();
        if (middle == 0) {
            if (kind == 3)
                setsid();
            qmt_spawn_sleeper(fds[1]);
            _exit(0);
        }
        waitpid(middle, NULL, 0);
    }
    close(fds[1]);
    /* The sleeper's id, once it runs. */
    char line[32];
    ssize_t n = read(fds[0], line, sizeof line);
    close(fds[0]);
    const char* pids = getenv("QMT_PIDS_FILE");
    FILE* f = pids && n > 0 ? fopen(pids, "ab") : NULL;
    if (f) {
        fwrite(line, 1, (size_t)n, f);
        fclose(f);
    }
    if (Config.Tags & 0x100)
        for (;;)
            pause();
}
