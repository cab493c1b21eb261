// The child of the first-start kill test: opens the store beside the
// preferences file named by argv[1] and waits for its writes, as the first
// start after an upgrade does. With argv[2] = N > 0 it kills itself (as
// kill -9 would) at the N-th file operation of SQLite that changes something
// (open, write, truncate, sync, delete, close), so the parent can stop it at
// every step of that start, whatever the machine's speed. It prints the
// store's note and the value "s" for the tests that run it as another user.
#include "common/preferences.h"

#include <QCoreApplication>

#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

sqlite3_vfs *g_real = nullptr;
int g_killAt = 0;
int g_steps = 0;

// Counts one changing operation and, on the g_killAt-th, sends SIGKILL before forwarding it. With
// N = 3 the first two operations reach the disk and the third never does. SIGKILL cannot be
// caught, so no close, sync or flush runs after it. When counting is off, g_killAt stays 0 and
// nothing calls this.
void step()
{
    if (++g_steps == g_killAt)
        ::kill(::getpid(), SIGKILL);
}

// SQLite allocates szOsFile bytes for each file of this VFS, which is room for base plus the real
// VFS's file. real() points just past base, at that inner file.
struct CountingFile {
    sqlite3_file base;
    sqlite3_file *real() { return reinterpret_cast<sqlite3_file *>(this + 1); }
};
CountingFile *counting(sqlite3_file *f) { return reinterpret_cast<CountingFile *>(f); }
sqlite3_file *real(sqlite3_file *f) { return counting(f)->real(); }

// Counted before forwarding, so a kill here leaves the real file unclosed when the process dies.
int xClose(sqlite3_file *f)
{
    step();
    return real(f)->pMethods->xClose(real(f));
}
// Reads change nothing and are not counted. Neither are size, lock, control or shared-memory
// calls, so only open, write, truncate, sync, delete and close move the count.
int xRead(sqlite3_file *f, void *p, int n, sqlite3_int64 at) { return real(f)->pMethods->xRead(real(f), p, n, at); }
int xWrite(sqlite3_file *f, const void *p, int n, sqlite3_int64 at)
{
    step();
    return real(f)->pMethods->xWrite(real(f), p, n, at);
}
int xTruncate(sqlite3_file *f, sqlite3_int64 size)
{
    step();
    return real(f)->pMethods->xTruncate(real(f), size);
}
int xSync(sqlite3_file *f, int flags)
{
    step();
    return real(f)->pMethods->xSync(real(f), flags);
}
int xFileSize(sqlite3_file *f, sqlite3_int64 *size) { return real(f)->pMethods->xFileSize(real(f), size); }
int xLock(sqlite3_file *f, int l) { return real(f)->pMethods->xLock(real(f), l); }
int xUnlock(sqlite3_file *f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
int xCheckReservedLock(sqlite3_file *f, int *out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int xFileControl(sqlite3_file *f, int op, void *arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int xSectorSize(sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); }
int xDeviceCharacteristics(sqlite3_file *f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int xShmMap(sqlite3_file *f, int region, int size, int extend, void volatile **p)
{
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, p);
}
int xShmLock(sqlite3_file *f, int offset, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), offset, n, flags); }
void xShmBarrier(sqlite3_file *f) { real(f)->pMethods->xShmBarrier(real(f)); }
int xShmUnmap(sqlite3_file *f, int deleteFlag) { return real(f)->pMethods->xShmUnmap(real(f), deleteFlag); }
int xFetch(sqlite3_file *f, sqlite3_int64 at, int n, void **p) { return real(f)->pMethods->xFetch(real(f), at, n, p); }
int xUnfetch(sqlite3_file *f, sqlite3_int64 at, void *p) { return real(f)->pMethods->xUnfetch(real(f), at, p); }

// Version 3 of the method table is the one with the shared-memory and memory-map entries, and
// every entry forwards to the inner file.
const sqlite3_io_methods kMethods = {3,         xClose,    xRead,        xWrite,      xTruncate,
                                     xSync,     xFileSize, xLock,        xUnlock,     xCheckReservedLock,
                                     xFileControl, xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock,
                                     xShmBarrier, xShmUnmap, xFetch, xUnfetch};

// Counts first, then opens through the real VFS into the zeroed inner space. base gets the
// counting methods only when the real open set its own, since SQLite calls xClose on any file
// whose pMethods is set, even after a failed open.
int xOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *outFlags)
{
    step();
    sqlite3_file *inner = counting(f)->real();
    std::memset(inner, 0, size_t(g_real->szOsFile));
    const int rc = g_real->xOpen(g_real, name, inner, flags, outFlags);
    f->pMethods = inner->pMethods ? &kMethods : nullptr;
    return rc;
}
int xDelete(sqlite3_vfs *, const char *name, int syncDir)
{
    step();
    return g_real->xDelete(g_real, name, syncDir);
}
// Existence and path queries change nothing and go straight to the real VFS, uncounted.
int xAccess(sqlite3_vfs *, const char *name, int flags, int *out) { return g_real->xAccess(g_real, name, flags, out); }
int xFullPathname(sqlite3_vfs *, const char *name, int n, char *out) { return g_real->xFullPathname(g_real, name, n, out); }

sqlite3_vfs g_counting;

// Copies the default VFS, so randomness, sleep and time calls stay its own, and replaces only
// opening, deleting, access and path calls. It then registers the copy as the new default, so
// every open that names no VFS goes through it. It must run before the store opens its database,
// or those opens are not counted.
void installCountingFiles(int killAt)
{
    g_killAt = killAt;
    g_real = sqlite3_vfs_find(nullptr);
    g_counting = *g_real;
    g_counting.zName = "counting";
    // Room for the wrapper followed by the real file, matching real().
    g_counting.szOsFile = int(sizeof(CountingFile)) + g_real->szOsFile;
    g_counting.pAppData = nullptr;
    g_counting.xOpen = xOpen;
    g_counting.xDelete = xDelete;
    g_counting.xAccess = xAccess;
    g_counting.xFullPathname = xFullPathname;
    sqlite3_vfs_register(&g_counting, 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    // A non-number or 0 installs nothing, so the start runs normally and "steps" prints 0.
    if (const int killAt = std::atoi(argv[2]); killAt > 0)
        installCountingFiles(killAt);
    ostrel::Preferences prefs(QString::fromLocal8Bit(argv[1]));
    // Exit code 3 means the writes did not complete, apart from 2 for a wrong command line.
    if (!prefs.waitForWrites(-1))
        return 3;
    // With counting on, a run that ends prints how many changing operations a whole start took.
    // The parent reads these lines from the merged output, and a missing "s" prints an empty
    // value.
    std::printf("steps %d\n", g_steps);
    std::printf("note: %s\n", qPrintable(prefs.recoveryNote()));
    std::printf("value: %s\n", qPrintable(prefs.getString(QStringLiteral("s")).value_or(QString())));
    return 0;
}
