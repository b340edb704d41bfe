/* The corners of the Linux DVB device API that the Debian tools do not reach, checked as a program sees
 * them through `orv7 run` on the default simulated dish: open rules, bad pointers and values, events
 * with poll, select and epoll, the event queue's overflow, non-blocking calls, signals, descriptors
 * shared by dup, fork, exec and threads, and the demux's filters with a stream written to dvr0.
 * Prints one line per check and "N passed, M failed"; exits 1 when a check failed. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>
#include <linux/dvb/version.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* All checks use adapter 0, and the first node of each kind; open_rules expects frontend7 of the
   same adapter to be absent. */
static const char* const FE = "/dev/dvb/adapter0/frontend0";
static const char* const DMX = "/dev/dvb/adapter0/demux0";
static const char* const DVR = "/dev/dvb/adapter0/dvr0";

/* Tallies kept by check and printed by main, whose exit status is 1 when failed is above zero; as
   statics both start at 0. */
static int passed, failed;

static void check(int ok, const char* what)
{
    /* Flushed on every check so each line is out before a later check blocks, forks or execs. */
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    fflush(stdout);
    if (ok)
        ++passed;
    else
        ++failed;
}

/* The call failed with exactly this errno. */
static int fails_with(int r, int e) { return r == -1 && errno == e; }

/* Monotonic seconds as a double: every deadline and elapsed-time check in this program uses it, so
   a change of the wall clock cannot shorten or stretch a wait. */
static double now_s(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

/* Wraps n properties in one FE_SET_PROPERTY call and returns the ioctl's result, 0 or -1 with
   errno set. */
static int set_props(int fd, struct dtv_property* p, unsigned n)
{
    struct dtv_properties ps = {n, p};
    return ioctl(fd, FE_SET_PROPERTY, &ps);
}

static void prop(struct dtv_property* p, uint32_t cmd, uint32_t value)
{
    /* The whole property is zeroed first so the union bytes past u.data and the result field carry
       no stack leftovers into the call. */
    memset(p, 0, sizeof *p);
    p->cmd = cmd;
    p->u.data = value;
}

/* Astra 28.2E 11719.5 H, 29.5 MSym/s DVB-S2 on switch input 0: 18 V, the high band's tone, the
 * committed-switch command, and the IF of the high band's 10600 MHz oscillator. */
static int tune_astra(int fd)
{
    /* Tone off comes first because DiSEqC messages go out with the 22 kHz tone off; the 15 ms
       pauses let the switch settle between steps. The frequency is the IF: 11719500 - 10600000 =
       1119500 kHz. DTV_TUNE is last so the tune uses the properties set before it in the same
       call. */
    struct dvb_diseqc_master_cmd cmd = {{0xe0, 0x10, 0x38, 0xf3}, 4};
    if (ioctl(fd, FE_SET_TONE, SEC_TONE_OFF) || ioctl(fd, FE_SET_VOLTAGE, SEC_VOLTAGE_18))
        return -1;
    usleep(15000);
    if (ioctl(fd, FE_DISEQC_SEND_MASTER_CMD, &cmd))
        return -1;
    usleep(15000);
    if (ioctl(fd, FE_SET_TONE, SEC_TONE_ON))
        return -1;
    struct dtv_property p[5];
    prop(&p[0], DTV_DELIVERY_SYSTEM, SYS_DVBS2);
    prop(&p[1], DTV_FREQUENCY, 1119500);
    prop(&p[2], DTV_SYMBOL_RATE, 29500000);
    prop(&p[3], DTV_INNER_FEC, FEC_AUTO);
    prop(&p[4], DTV_TUNE, 0);
    return set_props(fd, p, 5);
}

/* Events until one reports lock (or the time is up): 1 when locked. */
static int wait_lock(int fd, double seconds)
{
    /* Polls in 200 ms slices so the deadline is checked at least that often; events without
       FE_HAS_LOCK are read and dropped, and the first locked one returns 1. */
    const double end = now_s() + seconds;
    while (now_s() < end) {
        struct pollfd p = {fd, POLLPRI, 0};
        if (poll(&p, 1, 200) == 1 && (p.revents & POLLPRI)) {
            struct dvb_frontend_event e;
            if (ioctl(fd, FE_GET_EVENT, &e) == 0 && (e.status & FE_HAS_LOCK))
                return 1;
        }
    }
    return 0;
}

/* One writer (O_RDWR or O_WRONLY) at a time, any number of readers beside it; a reader may query
   but not control, and gets EPERM for each control call. Major 212 is the DVB character-device
   major. */
static void open_rules(void)
{
    int rw = open(FE, O_RDWR);
    check(rw >= 0, "a read-write open of the frontend");
    check(fails_with(open(FE, O_RDWR), EBUSY), "a second read-write open is refused with EBUSY");
    check(fails_with(open(FE, O_WRONLY), EBUSY), "so is a write-only open");
    int ro = open(FE, O_RDONLY);
    check(ro >= 0, "a read-only open beside the writer");
    struct dvb_frontend_info info;
    check(ioctl(ro, FE_GET_INFO, &info) == 0 && info.type == FE_QPSK, "a read-only user reads FE_GET_INFO");
    fe_status_t s;
    check(ioctl(ro, FE_READ_STATUS, &s) == 0, "and FE_READ_STATUS");
    check(fails_with(ioctl(ro, FE_SET_VOLTAGE, SEC_VOLTAGE_13), EPERM), "but not FE_SET_VOLTAGE (EPERM)");
    struct dvb_frontend_event e;
    check(fails_with(ioctl(ro, FE_GET_EVENT, &e), EPERM), "nor FE_GET_EVENT (EPERM)");
    struct dvb_diseqc_slave_reply reply = {{0}, 0, 100};
    check(fails_with(ioctl(ro, FE_DISEQC_RECV_SLAVE_REPLY, &reply), EPERM), "nor FE_DISEQC_RECV_SLAVE_REPLY (EPERM)");
    struct dtv_property p;
    prop(&p, DTV_FREQUENCY, 1200000);
    check(fails_with(set_props(ro, &p, 1), EPERM), "nor FE_SET_PROPERTY (EPERM)");
    check((fcntl(ro, F_GETFL) & O_ACCMODE) == O_RDONLY, "F_GETFL shows the read-only mode");
    struct stat st;
    check(fstat(rw, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 212, "fstat shows a DVB character device");
    check(stat(FE, &st) == 0 && S_ISCHR(st.st_mode), "so does stat of the path");
    close(ro);
    close(rw);
    rw = open(FE, O_RDWR);
    check(rw >= 0, "after the writer's close the frontend opens read-write again");
    close(rw);
    /* As w_scan's search for adapters does: a close, then at once the next open, many times over. The
       kernel's close has released the file when it returns. */
    int reopened = 0;
    /* Fifty open/close pairs with no pause: any open refused here would mean a close had not yet
       released the writer's place. */
    for (int i = 0; i < 50; ++i) {
        rw = open(FE, O_RDWR);
        if (rw >= 0) {
            ++reopened;
            close(rw);
        }
    }
    check(reopened == 50, "each of 50 opens right after the last close is granted");
    check(fails_with(open("/dev/dvb/adapter0/frontend7", O_RDWR), ENOENT), "a node that is not there: ENOENT");
}

static void bad_arguments(void)
{
    int fd = open(FE, O_RDWR);
    /* Address 16 lies in the unmapped first page, so copying to or from it faults and gives
       EFAULT. */
    check(fails_with(ioctl(fd, _IO('o', 99)), ENOTTY), "an unknown ioctl: ENOTTY");
    check(fails_with(ioctl(fd, FE_GET_INFO, (void*)16), EFAULT), "FE_GET_INFO to a bad pointer: EFAULT");
    check(fails_with(ioctl(fd, FE_READ_STATUS, NULL), EFAULT), "FE_READ_STATUS to NULL: EFAULT");
    struct dtv_properties none = {0, NULL};
    check(fails_with(ioctl(fd, FE_SET_PROPERTY, &none), EINVAL), "FE_SET_PROPERTY of no property: EINVAL");
    /* DTV_IOCTL_MAX_MSGS + 1 is one property too many; the count is rejected before the NULL array
       is touched. */
    struct dtv_properties many = {DTV_IOCTL_MAX_MSGS + 1, NULL};
    check(fails_with(ioctl(fd, FE_GET_PROPERTY, &many), EINVAL), "FE_GET_PROPERTY of 65 properties: EINVAL");
    struct dtv_properties bad = {2, (struct dtv_property*)16};
    check(fails_with(ioctl(fd, FE_GET_PROPERTY, &bad), EFAULT), "properties at a bad pointer: EFAULT");
    check(fails_with(ioctl(fd, FE_SET_VOLTAGE, 7), EINVAL), "a voltage that is none: EINVAL");
    check(fails_with(ioctl(fd, FE_SET_TONE, 5), EINVAL), "a tone that is none: EINVAL");
    check(fails_with(ioctl(fd, FE_DISEQC_SEND_BURST, 9), EINVAL), "a burst that is none: EINVAL");
    /* msg holds six bytes, so a length of 7 is out of range whatever the bytes are. */
    struct dvb_diseqc_master_cmd longcmd = {{0xe0, 0x10, 0x38, 0xf3, 0, 0}, 7};
    check(fails_with(ioctl(fd, FE_DISEQC_SEND_MASTER_CMD, &longcmd), EINVAL), "a DiSEqC message of 7 bytes: EINVAL");
    struct dtv_property p;
    prop(&p, DTV_DELIVERY_SYSTEM, SYS_DVBT);
    check(fails_with(set_props(fd, &p, 1), EINVAL), "a delivery system the frontend lacks: EINVAL");
    prop(&p, DTV_MODULATION, 999);
    check(fails_with(set_props(fd, &p, 1), EINVAL), "a modulation that is none: EINVAL");
    struct dtv_property q[2];
    prop(&q[0], DTV_API_VERSION, 0);
    prop(&q[1], DTV_ENUM_DELSYS, 0);
    struct dtv_properties qs = {2, q};
    /* The API version comes packed as major << 8 | minor. */
    check(ioctl(fd, FE_GET_PROPERTY, &qs) == 0 && q[0].u.data == ((DVB_API_VERSION << 8) | DVB_API_VERSION_MINOR),
          "DTV_API_VERSION");
    check(q[1].u.buffer.len == 2 && q[1].u.buffer.data[0] == SYS_DVBS && q[1].u.buffer.data[1] == SYS_DVBS2,
          "DTV_ENUM_DELSYS: DVB-S and DVB-S2");
    close(fd);
}

/* poll, select (as an exception) and epoll all see the one queued event, since none of them reads
   it; it stays queued until FE_GET_EVENT. */
static void events_and_polls(void)
{
    int fd = open(FE, O_RDWR | O_NONBLOCK);
    struct dvb_frontend_event e;
    check(fails_with(ioctl(fd, FE_GET_EVENT, &e), EWOULDBLOCK), "no event yet: EWOULDBLOCK with O_NONBLOCK");
    struct pollfd p = {fd, POLLPRI, 0};
    check(poll(&p, 1, 0) == 0, "poll reports nothing without an event");
    check(tune_astra(fd) == 0, "the equipment commands and DTV_TUNE");
    p.revents = 0;
    check(poll(&p, 1, 2000) == 1 && (p.revents & POLLPRI), "poll reports POLLPRI for the tune's event");
    fd_set ex;
    FD_ZERO(&ex);
    FD_SET(fd, &ex);
    struct timeval tv = {2, 0};
    check(select(fd + 1, NULL, NULL, &ex, &tv) == 1 && FD_ISSET(fd, &ex), "select reports it as an exception");
    int ep = epoll_create1(0);
    struct epoll_event ev = {.events = EPOLLPRI, .data.u64 = 77};
    check(epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0, "epoll takes the frontend");
    struct epoll_event got;
    check(epoll_wait(ep, &got, 1, 2000) == 1 && got.data.u64 == 77 && (got.events & EPOLLPRI),
          "epoll_wait reports EPOLLPRI with the program's data");
    int flags = fcntl(fd, F_GETFL);
    /* wait_lock runs with O_NONBLOCK cleared; it only reads after poll has reported POLLPRI. */
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    check(wait_lock(fd, 5), "the frontend locks, as its events tell");
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    /* Drains the queue; the loop ends on the first failure, whose errno the next check reads. */
    while (ioctl(fd, FE_GET_EVENT, &e) == 0) {
    }
    check(errno == EWOULDBLOCK, "O_NONBLOCK set later with fcntl: EWOULDBLOCK once the queue is empty");
    check(poll(&p, 1, 0) == 0, "and poll reports nothing again");
    check(epoll_wait(ep, &got, 1, 0) == 0, "nor does epoll");
    fe_status_t s;
    check(ioctl(fd, FE_READ_STATUS, &s) == 0 && (s & FE_HAS_LOCK), "FE_READ_STATUS: locked");
    uint16_t snr = 0;
    check(ioctl(fd, FE_READ_SNR, &snr) == 0 && snr > 0, "FE_READ_SNR");
    struct dvb_frontend_parameters fp;
    check(ioctl(fd, FE_GET_FRONTEND, &fp) == 0 && fp.u.qpsk.symbol_rate > 28000000, "FE_GET_FRONTEND");
    uint32_t ub;
    check(fails_with(ioctl(fd, FE_READ_UNCORRECTED_BLOCKS, &ub), EOPNOTSUPP), "FE_READ_UNCORRECTED_BLOCKS: EOPNOTSUPP");

    /* The event queue keeps seven: the tone switched off and on again loses and regains the lock, an
     * event each as the frontend thread sees it at its 250 ms polls, none of them read. */
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    /* Even turns switch the tone off and lose the lock, odd turns switch it on and regain it; the
       inner loop waits until the lock state is the one expected (locked on odd turns), then 350
       ms, longer than one 250 ms poll of the frontend thread. Ten changes with none read are more
       than seven. */
    for (int turn = 0; turn < 10; ++turn) {
        ioctl(fd, FE_SET_TONE, turn % 2 == 0 ? SEC_TONE_OFF : SEC_TONE_ON);
        /* Until the status shows it, and then longer than one of the thread's polls. */
        const double end = now_s() + 2.0;
        while (now_s() < end && ioctl(fd, FE_READ_STATUS, &s) == 0 && ((s & FE_HAS_LOCK) != 0) != (turn % 2 == 1))
            usleep(20000);
        usleep(350000);
    }
    /* The first read after the overflow gives EOVERFLOW; its errno is saved because the drain loop
       ends on EWOULDBLOCK, and restored so fails_with sees it. */
    const int first = ioctl(fd, FE_GET_EVENT, &e);
    const int first_errno = errno;
    int kept = 0;
    while (ioctl(fd, FE_GET_EVENT, &e) == 0)
        ++kept;
    errno = first_errno;
    check(fails_with(first, EOVERFLOW), "more than seven events unread: EOVERFLOW");
    check(kept > 0 && kept <= 7, "then the events kept (seven at most)");
    close(ep);
    close(fd);
}

static int g_fd;
/* Starts at 1, a value ioctl never returns (it gives 0 or -1), so 1 means the waiting thread has
   not come back yet. */
static volatile int g_blocked_result = 1;
static volatile int g_blocked_errno;

static void* blocked_event(void* arg)
{
    (void)arg;
    struct dvb_frontend_event e;
    g_blocked_result = ioctl(g_fd, FE_GET_EVENT, &e);
    g_blocked_errno = errno;
    return NULL;
}

/* An empty handler: SIGALRM's default action would end the process, while a handler makes the
   blocked wait return EINTR. */
static void on_alarm(int s) { (void)s; }

static void threads_and_signals(void)
{
    g_fd = open(FE, O_RDWR);
    struct dvb_frontend_event e;
    /* The queue is drained first so the thread's blocking FE_GET_EVENT really waits; F_SETFL(0)
       then makes the descriptor blocking again. */
    while (fcntl(g_fd, F_SETFL, O_NONBLOCK) == 0 && ioctl(g_fd, FE_GET_EVENT, &e) == 0) {
    }
    fcntl(g_fd, F_SETFL, 0);
    pthread_t t;
    pthread_create(&t, NULL, blocked_event, NULL);
    /* 100 ms lets the thread reach its wait before the 20 status reads, which must all succeed
       within 2 s while it still waits. */
    usleep(100000);
    int statuses = 0;
    const double start = now_s();
    for (int i = 0; i < 20; ++i) {
        fe_status_t s;
        if (ioctl(g_fd, FE_READ_STATUS, &s) == 0)
            ++statuses;
    }
    check(statuses == 20 && now_s() - start < 2.0 && g_blocked_result == 1,
          "FE_READ_STATUS goes on while another thread waits in FE_GET_EVENT");
    /* The tune's event is what ends the thread's wait; pthread_join waits for it. */
    tune_astra(g_fd);
    pthread_join(t, NULL);
    check(g_blocked_result == 0, "the waiting thread gets the tune's event");

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_alarm; /* no SA_RESTART: the wait ends with EINTR */
    sigaction(SIGALRM, &sa, NULL);
    /* The lock first, so that no event comes during the wait (a locked frontend's status stays). */
    wait_lock(g_fd, 5);
    /* Drained again after the lock so the blocking FE_GET_EVENT below has nothing queued and only
       the alarm, 1 s later, can end it. */
    while (fcntl(g_fd, F_SETFL, O_NONBLOCK) == 0 && ioctl(g_fd, FE_GET_EVENT, &e) == 0) {
    }
    fcntl(g_fd, F_SETFL, 0);
    alarm(1);
    const int r = ioctl(g_fd, FE_GET_EVENT, &e);
    check(fails_with(r, EINTR), "a signal ends a blocking FE_GET_EVENT with EINTR");
    fe_status_t s;
    check(ioctl(g_fd, FE_READ_STATUS, &s) == 0, "and the descriptor works on");
    close(g_fd);
}

/* The writer's place belongs to the open file shared by all dups, so it is held until the last of
   fd, copy, high and onto closes. high carries close-on-exec, so only descriptor 50 from dup2
   survives the exec and is passed to the child by number. */
static void shared_descriptors(const char* self)
{
    int fd = open(FE, O_RDWR);
    int copy = dup(fd);
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 40);
    int onto = dup2(fd, 50);
    check(copy >= 0 && high >= 40 && onto == 50, "dup, fcntl(F_DUPFD_CLOEXEC) and dup2");
    close(fd);
    fe_status_t s;
    check(ioctl(copy, FE_READ_STATUS, &s) == 0 && ioctl(high, FE_READ_STATUS, &s) == 0,
          "a dup works after the original's close");
    check(fails_with(open(FE, O_RDWR), EBUSY), "and still holds the writer's place");
    pid_t child = fork();
    if (child == 0) {
        fe_status_t cs;
        struct dtv_property p;
        prop(&p, DTV_TONE, 0);
        struct dtv_properties ps = {1, &p};
        /* The child leaves by _exit, so stdio buffers and exit handlers of the copied parent run
           nowhere but in the parent. */
        _exit(ioctl(copy, FE_READ_STATUS, &cs) == 0 && ioctl(copy, FE_GET_PROPERTY, &ps) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "a forked child uses the inherited descriptor");
    child = fork();
    if (child == 0) {
        char arg[16];
        snprintf(arg, sizeof arg, "%d", 50);
        execl(self, self, "--inherited", arg, (char*)NULL);
        /* Reached only when execl fails; status 3 then fails the check. */
        _exit(3);
    }
    waitpid(child, &status, 0);
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "a child that execs a program uses the inherited descriptor");
    check(ioctl(copy, FE_READ_STATUS, &s) == 0, "the parent's descriptor works after its children ended");
    close(copy);
    close(high);
    check(fails_with(open(FE, O_RDWR), EBUSY), "the last descriptor still holds the writer's place");
    close(onto);
    int again = open(FE, O_RDWR);
    check(again >= 0, "the last close releases it");
    close(again);
}

/* The exec'd child: the descriptor it was given is the frontend, open read-write. */
static int inherited(const char* fd_text)
{
    /* The exit status of the exec'd child: 0 when the inherited descriptor answers FE_READ_STATUS,
       is open read-write and is a character device, otherwise 1. */
    const int fd = atoi(fd_text);
    fe_status_t s;
    struct stat st;
    return ioctl(fd, FE_READ_STATUS, &s) == 0 && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR && fstat(fd, &st) == 0 &&
                   S_ISCHR(st.st_mode)
               ? 0
               : 1;
}

static void demux_filters(void)
{
    int d = open(DMX, O_RDWR);
    check(d >= 0, "the demux opens");
    /* With no filter set, DMX_START has nothing to start. */
    check(fails_with(ioctl(d, DMX_START), EINVAL), "DMX_START before a filter is set: EINVAL");
    struct dmx_pes_filter_params pes = {0x100, DMX_IN_FRONTEND, DMX_OUT_TSDEMUX_TAP, (enum dmx_ts_pes)99, 0};
    check(fails_with(ioctl(d, DMX_SET_PES_FILTER, &pes), EINVAL), "a PES type that is none: EINVAL");
    check(fails_with(ioctl(d, DMX_SET_PES_FILTER, (void*)16), EFAULT), "a filter at a bad pointer: EFAULT");
    char buf[188 * 20];
    /* A set filter that was never started reads as end of file, 0 bytes. */
    check(read(d, buf, sizeof buf) == 0, "a filter never started reads nothing");
    struct dmx_sct_filter_params sct;
    memset(&sct, 0, sizeof sct);
    /* A PAT section filter with a 200 ms timeout and CRC checking; no section comes within the
       timeout, so poll reports POLLERR and the read ETIMEDOUT, both within 1.5 s of the start. */
    sct.pid = 0;
    sct.timeout = 200;
    sct.flags = DMX_IMMEDIATE_START | DMX_CHECK_CRC;
    check(ioctl(d, DMX_SET_FILTER, &sct) == 0, "a section filter on the PAT, started at once");
    check(fails_with(ioctl(d, DMX_SET_BUFFER_SIZE, 65536), EBUSY), "DMX_SET_BUFFER_SIZE while it runs: EBUSY");
    const double start = now_s();
    struct pollfd p = {d, POLLIN, 0};
    check(poll(&p, 1, 2000) == 1 && (p.revents & POLLERR), "no section within its timeout: poll reports POLLERR");
    check(fails_with(read(d, buf, sizeof buf), ETIMEDOUT) && now_s() - start < 1.5, "and the read gives ETIMEDOUT");
    check(ioctl(d, DMX_STOP) == 0 && ioctl(d, DMX_SET_BUFFER_SIZE, 65536) == 0, "stopped, the buffer size may change");

    check(fails_with(open(DVR, O_RDWR), EOPNOTSUPP), "dvr0 read-write: EOPNOTSUPP");
    int w = open(DVR, O_WRONLY);
    check(w >= 0 && fails_with(open(DVR, O_WRONLY), EBUSY), "one writer of dvr0 at a time");
    /* DMX_IN_DVR makes the filter take the stream written to dvr0 rather than the frontend's; it
       is set on the same demux descriptor after DMX_STOP. */
    struct dmx_pes_filter_params ts = {0x100, DMX_IN_DVR, DMX_OUT_TSDEMUX_TAP, DMX_PES_OTHER, DMX_IMMEDIATE_START};
    check(ioctl(d, DMX_SET_PES_FILTER, &ts) == 0, "a TS filter on PID 0x100 to the demux device");
    uint16_t pid = 0x101;
    check(ioctl(d, DMX_ADD_PID, &pid) == 0, "DMX_ADD_PID adds PID 0x101");
    unsigned char packets[188 * 20];
    /* Each packet: sync byte 0x47, a 13-bit PID in bytes 1 and 2, and 0x10 in byte 3 (payload
       only), the rest filled with i so every packet differs. i = 0 gives PID 0x100, i = 1 gives
       0x101, i = 3 gives 0x200; i = 3, 7, 11, 15, 19 are dropped, leaving 15. */
    for (int i = 0; i < 20; ++i) {
        unsigned char* q = packets + 188 * i;
        memset(q, i, 188);
        q[0] = 0x47;
        const int wanted = i % 4 != 3; /* every fourth on PID 0x200, which is not asked for */
        q[1] = wanted ? 0x01 : 0x02;
        q[2] = wanted ? (unsigned char)(i % 2) : 0x00;
        q[3] = 0x10;
    }
    check(write(w, packets, sizeof packets) == (ssize_t)sizeof packets, "20 packets written to dvr0");
    p.revents = 0;
    check(poll(&p, 1, 1000) == 1 && (p.revents & POLLIN), "the demux is readable");
    /* Non-blocking, so the second read reports the empty buffer instead of waiting. */
    fcntl(d, F_SETFL, O_NONBLOCK);
    ssize_t n = read(d, buf, sizeof buf);
    check(n == 15 * 188, "the 15 packets of its PIDs come out");
    int same = n == 15 * 188;
    /* k counts output packets and i input packets, skipping each fourth input; the first mismatch
       ends the loop. */
    for (int i = 0, k = 0; same && i < 20; ++i)
        if (i % 4 != 3)
            same = memcmp(buf + 188 * k++, packets + 188 * i, 188) == 0;
    check(same, "whole and in order");
    check(fails_with(read(d, buf, sizeof buf), EWOULDBLOCK), "then nothing: EWOULDBLOCK");
    close(w);
    close(d);
}

int main(int argc, char** argv)
{
    /* The exec'd child of shared_descriptors comes back in through this mode, with the descriptor
       number as its argument. */
    if (argc == 3 && strcmp(argv[1], "--inherited") == 0)
        return inherited(argv[2]);
    open_rules();
    bad_arguments();
    events_and_polls();
    threads_and_signals();
    /* argv[0] is exec'd as the path to this program, so it must name a file that can be run from
       the current directory. */
    shared_descriptors(argv[0]);
    demux_filters();
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
