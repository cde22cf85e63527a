/*
 * Starts other programs on a file or folder, and deletes files. For a text editor, the association
 * files give desktop entry ids, each id is resolved to an entry file, and the entry's Exec line is
 * expanded into an argument list; known editors and then the desktop opener follow as fallbacks.
 * Programs start through launch(), which either hands the command to a replaceable process-wide
 * launcher or spawns a child in its own session and raises the system's error if that fails. A
 * spawned child is then watched from the Qt event loop, which reaps it and may report the opener's
 * late failure.
 */
#include "platform/qt_shell.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "platform/errors.h"
#include "platform/qt_errorguard.h"

// posix_spawnp takes the environment as an argument; passing this one gives the child the same
// variables as this process.
extern char** environ;

namespace qm {

namespace {

// Starts out empty, which makes launch() spawn for real; setLauncher() swaps the value. Being a
// local static, it is built on first use.
Launcher& currentLauncher() {
    static Launcher launcher;
    return launcher;
}

// How long the desktop opener's own failures are waited for. It reports a missing
// application at once; a program it started and that ends later is not its failure.
constexpr int OpenerReportMs = 10000;

// What the desktop opener's exit status means (its documented codes).
QString openerFailure(int status) {
    switch (status) {
    case 1:
        return QStringLiteral("error in its command line");
    case 2:
        return QStringLiteral("the file does not exist");
    case 3:
        return QStringLiteral("a required tool could not be found: no program is set to open "
                              "this kind of file");
    case 4:
        return QStringLiteral("the action failed");
    default:
        return QStringLiteral("exit status %1").arg(status);
    }
}

// Waits for one started child on the GUI thread, so that it is reaped when it ends;
// reports the opener's failure if it ends with one soon enough.
class ChildWatch : public QObject {
public:
    // Takes over pidfd and closes it in the destructor. The application object becomes the parent,
    // so it must exist; spawn() checks that before making a watch. The descriptor turns readable
    // when the process ends, which is what fires the notifier.
    ChildWatch(pid_t pid, int pidfd, QString command, bool report)
        : QObject(QCoreApplication::instance()), pid_(pid), pidfd_(pidfd),
          command_(std::move(command)), report_(report) {
        started_.start();
        notifier_ = new QSocketNotifier(pidfd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &ChildWatch::ended);
    }
    ~ChildWatch() override { ::close(pidfd_); }

private:
    void ended() {
        int status = 0;
        pid_t r;
        do
            r = ::waitpid(pid_, &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        // WNOHANG keeps the GUI thread from blocking: 0 means the child has not ended, so the
        // watch stays. An error (r < 0) goes on to the cleanup below without a report, because r
        // then differs from pid_.
        if (r == 0)
            return;
        // The descriptor stays readable after the child's end, and deleteLater() acts only once
        // control is back in the event loop; an enabled notifier could fire again before that.
        notifier_->setEnabled(false);
        // WIFEXITED leaves out children killed by a signal. With the opener, exit status 3 after
        // 200 ms is shown, while the same status after 12000 ms passes silently.
        if (report_ && r == pid_ && WIFEXITED(status) && WEXITSTATUS(status) != 0 &&
            started_.elapsed() < OpenerReportMs)
            presentError(
                QStringLiteral("%1: %2").arg(command_, openerFailure(WEXITSTATUS(status))));
        deleteLater();
    }

    pid_t pid_;
    int pidfd_;
    QString command_;
    bool report_;
    QElapsedTimer started_;
    QSocketNotifier* notifier_;
};

// For messages only: arguments are joined without quoting, so one that holds a space cannot be
// told from two.
QString commandText(const QString& program, const QStringList& args) {
    return QStringList(QStringList{program} + args).join(QLatin1Char(' '));
}

// Starts program (looked up on the search path when it holds no "/") with args in a
// session of its own. Answers 0, or the system's error number when it cannot start.
// report: the program is the desktop opener, whose failure exit is reported.
int spawn(const QString& program, const QStringList& args, bool report) {
    if (program.isEmpty())
        return ENOENT;
    std::vector<QByteArray> bytes;
    bytes.push_back(QFile::encodeName(program));
    for (const QString& a : args)
        bytes.push_back(QFile::encodeName(a));
    // argv points into the buffers owned by bytes, so bytes must be complete before this and stay
    // alive and unchanged until the spawn call returns.
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    // Blocked and ignored signals are inherited across exec. The empty mask and the default
    // actions keep this process's signal setup from leaking into the program, which might
    // otherwise not react to SIGTERM, for instance.
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // The error comes back as the return value, not through errno, and is passed on as it is for
    // launch() to raise.
    const int e = ::posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (e != 0)
        return e;
    // Without a descriptor the program still counts as started: the result stays 0 and no watch is
    // made, so a later failure exit goes unreported.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0 && QCoreApplication::instance())
        new ChildWatch(pid, pidfd, commandText(program, args), report);
    else if (pidfd >= 0)
        ::close(pidfd);
    return 0;
}

bool isOpener(const QString& program) {
    return program == QLatin1String("xdg-open");
}

// Starts program with args, or raises the system's error naming what was tried.
void launch(const QString& program, const QStringList& args) {
    // A set launcher replaces the spawn altogether; it has no return value to check, so it can
    // signal failure only by throwing.
    if (currentLauncher()) {
        currentLauncher()(program, args);
        return;
    }
    if (const int e = spawn(program, args, isOpener(program)); e != 0)
        throw ioError(e, commandText(program, args).toStdString());
}

// Decodes with QFile's file name encoding, the counterpart of the encodeName() that spawn()
// applies to each argument.
QString fromBytes(const std::string& s) {
    return QFile::decodeName(QByteArray::fromStdString(s));
}

using KeyGroup = QHash<QString, QString>;

// The groups of a desktop-style key file by name, with their keys; in each, the
// first occurrence of a key wins.
QHash<QString, KeyGroup> readKeyFile(const QString& path) {
    QHash<QString, KeyGroup> groups;
    QFile f(path);
    // A file that cannot be opened reads as one without groups, so callers can pass paths that may
    // not exist.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return groups;
    KeyGroup* group = nullptr;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // A repeated header continues the group it named before, as operator[] creates a group
            // only when it is new. For "[MIME Cache]", 12 characters long, mid(1, 10) gives "MIME
            // Cache". A header without its closing bracket sets null, so the keys after it are
            // dropped instead of landing in the previous group.
            group =
                line.endsWith(QLatin1Char(']')) ? &groups[line.mid(1, line.size() - 2)] : nullptr;
            continue;
        }
        // Only the first "=" separates, so a value may contain more of them. eq is -1 for a line
        // without one and 0 for an empty key; both are skipped.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!group || eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        if (!group->contains(key))
            group->insert(key, line.mid(eq + 1).trimmed());
    }
    return groups;
}

KeyGroup readGroup(const QString& path, const QString& group) {
    return readKeyFile(path).value(group);
}

// Empty parts are dropped because such lists usually end in a semicolon: "a.desktop;b.desktop;"
// gives two ids. A missing key gives an empty list.
QStringList listValue(const KeyGroup& group, const QString& key) {
    return group.value(key).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

// The escapes of a key file's string values. Unknown ones stay as written, so
// the quoting escapes of an Exec value reach its own parser.
QString unescapeValue(const QString& v) {
    QString out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept. Elsewhere the pair is
        // consumed together: a\sb becomes "a b", while a\$b stays a\$b.
        if (v[i] != QLatin1Char('\\') || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        const QChar c = v[++i];
        if (c == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (c == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (c == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (c == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else if (c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        else
            out += QLatin1Char('\\') + c;
    }
    return out;
}

// Lower case because the names become file name prefixes: "X:GNOME" gives "x" and "gnome", in that
// order, and so "x-mimeapps.list" is tried first.
QStringList desktopNames() {
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP")
        .toLower()
        .split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

QStringList applicationDirs() {
    return QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
}

// The association files, most important first.
QStringList mimeAppsFiles() {
    // Within a folder, the desktop-specific files come before the general one. associatedIds()
    // appends ids in this order, so changing it changes which editor is preferred. Nothing here
    // checks that the files exist.
    QStringList files;
    const QStringList desktops = desktopNames();
    for (const QString& dir :
         QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
        for (const QString& d : desktops)
            files << dir + QLatin1Char('/') + d + QStringLiteral("-mimeapps.list");
        files << dir + QStringLiteral("/mimeapps.list");
    }
    for (const QString& dir : applicationDirs()) {
        for (const QString& d : desktops)
            files << dir + QLatin1Char('/') + d + QStringLiteral("-mimeapps.list");
        files << dir + QStringLiteral("/mimeapps.list");
        files << dir + QStringLiteral("/defaults.list");
    }
    return files;
}

// Desktop entry ids for mime, best first: the defaults, then the added
// associations, then every installed entry that declares the type.
QStringList associatedIds(const QString& mime) {
    QList<QHash<QString, KeyGroup>> files;
    for (const QString& f : mimeAppsFiles())
        files << readKeyFile(f);
    // Removals from every file are gathered before the other associations are filtered, so a
    // removal also affects files ranked above it. Defaults are not filtered. Ids may repeat;
    // textEditorCommands() drops the repeated commands.
    QStringList ids;
    QSet<QString> removed;
    for (const auto& f : files)
        ids += listValue(f.value(QStringLiteral("Default Applications")), mime);
    for (const auto& f : files) {
        for (const QString& id : listValue(f.value(QStringLiteral("Removed Associations")), mime))
            removed.insert(id);
    }
    QStringList others;
    for (const auto& f : files)
        others += listValue(f.value(QStringLiteral("Added Associations")), mime);
    for (const QString& dir : applicationDirs())
        others += listValue(
            readGroup(dir + QStringLiteral("/mimeinfo.cache"), QStringLiteral("MIME Cache")), mime);
    for (const QString& id : others) {
        if (!removed.contains(id))
            ids << id;
    }
    return ids;
}

// The file of a desktop entry id: "a-b.desktop" may also live at "a/b.desktop".
QString findDesktopEntry(const QString& id) {
    // An id is a plain name; one with a slash could lead outside the application folders.
    if (id.isEmpty() || id.contains(QLatin1Char('/')))
        return QString();
    QStringList candidates{id};
    // One hyphen is replaced at a time: "a-b-c.desktop" also tries "a/b-c.desktop" and
    // "a-b/c.desktop", but not "a/b/c.desktop".
    for (qsizetype k = id.indexOf(QLatin1Char('-')); k > 0; k = id.indexOf(QLatin1Char('-'), k + 1))
        candidates << id.left(k) + QLatin1Char('/') + id.mid(k + 1);
    // Folders are the outer loop, so an earlier folder wins with any spelling of the id over a
    // later folder with the exact one.
    for (const QString& dir : applicationDirs()) {
        for (const QString& c : candidates) {
            const QString p = dir + QLatin1Char('/') + c;
            if (QFileInfo(p).isFile())
                return p;
        }
    }
    return QString();
}

bool programExists(const QString& program) {
    if (program.contains(QLatin1Char('/')))
        return QFileInfo(program).isExecutable();
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// The command of one desktop entry on file, or empty when it cannot start.
QStringList entryCommand(const QString& entryPath, const QString& file) {
    const KeyGroup g = readGroup(entryPath, QStringLiteral("Desktop Entry"));
    if (g.value(QStringLiteral("Hidden")) == QLatin1String("true"))
        return {};
    const QString tryExec = unescapeValue(g.value(QStringLiteral("TryExec")));
    if (!tryExec.isEmpty() && !programExists(tryExec))
        return {};
    // Exec is passed raw because expandDesktopExec() undoes the value escapes itself; doing it
    // here too would strip a level of backslashes that its quoting needs. Name and Icon are
    // inserted as they are, so they are unescaped here.
    QStringList args = expandDesktopExec(g.value(QStringLiteral("Exec")), file, entryPath,
                                         unescapeValue(g.value(QStringLiteral("Name"))),
                                         unescapeValue(g.value(QStringLiteral("Icon"))));
    if (args.isEmpty())
        return {};
    // The terminal itself is not looked up; if it is missing, the launch fails and
    // openInTextEditor() moves on to the next candidate.
    if (g.value(QStringLiteral("Terminal")) == QLatin1String("true"))
        args = QStringList{QStringLiteral("x-terminal-emulator"), QStringLiteral("-e")} + args;
    return args;
}

} // namespace

// Returns the previous launcher so that the caller can put it back; setting an empty one restores
// real starts.
Launcher setLauncher(Launcher launcher) {
    Launcher old = std::move(currentLauncher());
    currentLauncher() = std::move(launcher);
    return old;
}

// Works in two layers: the value escapes are undone first, then the result is split into
// arguments. An empty list means the line is unusable. With file /a/b.txt, both "ed %f" and plain
// "ed" give ed and /a/b.txt, while "ed --in=%f" gives ed and --in=/a/b.txt.
QStringList expandDesktopExec(const QString& exec, const QString& file, const QString& entryPath,
                              const QString& name, const QString& icon) {
    const QString v = unescapeValue(exec);
    const auto isBlank = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n');
    };
    QStringList args;
    QString cur;
    // Kept apart from cur because a token can be empty and still count: a pair of quotes with
    // nothing between them is an empty argument, while a run of blanks is none.
    bool inToken = false;
    bool fileGiven = false;
    const qsizetype n = v.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = v[i];
        if (isBlank(c)) {
            if (inToken)
                args << cur;
            cur.clear();
            inToken = false;
            ++i;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // Quoted: only \" \` \$ \\ are escapes, and field codes are not expanded.
            inToken = true;
            bool closed = false;
            for (++i; i < n; ++i) {
                const QChar q = v[i];
                if (q == QLatin1Char('\\') && i + 1 < n &&
                    QStringLiteral("\"`$\\").contains(v[i + 1])) {
                    cur += v[++i];
                } else if (q == QLatin1Char('"')) {
                    closed = true;
                    ++i;
                    break;
                } else {
                    cur += q;
                }
            }
            if (!closed)
                return {};
            // The token stays open after the closing quote, so a"b c"d is the single argument "ab
            // cd".
            continue;
        }
        if (c != QLatin1Char('%')) {
            cur += c;
            inToken = true;
            ++i;
            continue;
        }
        if (i + 1 == n)
            return {};
        // A character outside Latin-1 becomes 0 here and ends in the default case, which rejects
        // the line like any unknown code.
        const char code = v[i + 1].toLatin1();
        // A code standing alone as an argument may expand to none, one or two.
        const bool alone = !inToken && (i + 2 == n || isBlank(v[i + 2]));
        i += 2;
        switch (code) {
        case '%':
            cur += QLatin1Char('%');
            inToken = true;
            break;
        case 'f':
        case 'F':
        case 'u':
        case 'U':
            fileGiven = true;
            if (alone) {
                args << file;
            } else {
                cur += file;
                inToken = true;
            }
            break;
        case 'i':
            if (alone) {
                if (!icon.isEmpty())
                    args << QStringLiteral("--icon") << icon;
            } else {
                cur += icon;
                inToken = true;
            }
            break;
        // The name is added after splitting, so its spaces do not break it into several arguments;
        // the same goes for the paths.
        case 'c':
            cur += name;
            inToken = true;
            break;
        case 'k':
            cur += entryPath;
            inToken = true;
            break;
        case 'd':
        case 'D':
        case 'n':
        case 'N':
        case 'v':
        case 'm':
            break; // deprecated, expand to nothing
        default:
            return {};
        }
    }
    if (inToken)
        args << cur;
    // Reached by a blank line, or by one holding nothing but codes that expand to nothing. It
    // comes before the file is appended, which would otherwise become the program to run.
    if (args.isEmpty())
        return {};
    // A line without a file code still has to get the file. This includes a file code inside
    // quotes, which is left as literal text.
    if (!fileGiven)
        args << file;
    return args;
}

// The opener is added unconditionally, so the list is never empty; textEditorCommand() relies on
// that when it takes the first item. Comparing whole commands removes doubles, such as an entry
// that expands to the same program and file as a fallback.
QList<QStringList> Shell::textEditorCommands(const QString& file) {
    QList<QStringList> commands;
    for (const QString& id : associatedIds(QStringLiteral("text/plain"))) {
        const QString entry = findDesktopEntry(id);
        if (entry.isEmpty())
            continue;
        const QStringList args = entryCommand(entry, file);
        if (!args.isEmpty() && !commands.contains(args))
            commands << args;
    }
    for (const char* editor :
         {"gnome-text-editor", "gedit", "kate", "mousepad", "xed", "pluma", "featherpad"}) {
        const QStringList args{QLatin1String(editor), file};
        if (programExists(QLatin1String(editor)) && !commands.contains(args))
            commands << args;
    }
    commands << QStringList{QStringLiteral("xdg-open"), file};
    return commands;
}

QStringList Shell::textEditorCommand(const QString& file) {
    return textEditorCommands(file).first();
}

void Shell::openInTextEditor(const std::string& file) {
    // Each candidate in turn until one starts; the errors of all when none does.
    std::string errors;
    for (const QStringList& cmd : textEditorCommands(fromBytes(file))) {
        // Only a failure to start moves on to the next candidate. An editor that starts and then
        // exits with an error ends the search.
        try {
            launch(cmd.first(), cmd.mid(1));
            return;
        } catch (const Error& e) {
            errors += (errors.empty() ? "" : "\n") + std::string(e.what());
        }
    }
    throw Error(errors);
}

void Shell::openFolder(const std::string& folder) {
    launch(QStringLiteral("xdg-open"), {fromBytes(folder)});
}

void Shell::openWithDefaultApp(const std::string& file) {
    launch(QStringLiteral("xdg-open"), {fromBytes(file)});
}

void Shell::startProgram(const std::string& program, const std::string& file) {
    if (program.empty())
        throw Error("Open with...: no program given. Type its name, or pick it with Browse...");
    // The text is one program name or path, not a command line: "vim -n" would be looked up as a
    // file of that whole name.
    launch(fromBytes(program), {fromBytes(file)});
}

void Shell::deleteFile(const std::string& path) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link still counts as existing, and a
    // link to a folder is not taken for a folder. remove() then deletes the link and leaves its
    // target. Errors are put in ec instead of thrown, and the caller is not told.
    const auto st = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::exists(st) || std::filesystem::is_directory(st))
        return;
    std::filesystem::remove(path, ec);
}

} // namespace qm
