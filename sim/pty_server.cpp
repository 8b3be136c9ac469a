/*
 * Serves a virtual chip over a pseudo-terminal. open creates the pair, keeps the slave open itself
 * and watches it with inotify; serve then runs a ppoll loop until stop is set. Each round reads
 * host bytes into the chip and tracks the rate the host set on the line. It queues the chip's
 * output by the baud it was sent at and writes only what matches the host's rate. Host opens and
 * closes, seen through inotify and checked against /proc, decide when the line is released and
 * when the chip is reset.
 */
#include <dirent.h>
#include "pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "host_rate.h"
#include "pty_termios.h"

namespace sim {

int64_t PtyServer::now_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

PtyServer::~PtyServer() { close(); }

bool PtyServer::open(const std::string& link_path, std::string& error) {
    // Each failure below calls close, which releases whatever was already opened, so a failed open
    // leaves nothing behind.
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        close();
        return false;
    }
    char name[128];
    if (ptsname_r(m_master, name, sizeof name) != 0) {
        error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
        close();
        return false;
    }
    m_slave_path = name;
    // Opening the slave here and setting it raw at the ROM rate gives the line its settings before
    // any host opens it.
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0 || !tty_set_raw(m_slave, VirtualChip::kRomBaud)) {
        error = "cannot set up " + m_slave_path + ": " + std::strerror(errno);
        close();
        return false;
    }
    // Non-blocking, so the reads and writes in serve return at once instead of stalling the loop.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // Our own open came before the watch, so only the hosts' opens count.
    m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0 || inotify_add_watch(m_inotify, m_slave_path.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        error = "cannot watch " + m_slave_path + ": " + std::strerror(errno);
        close();
        return false;
    }

    if (!link_path.empty()) {
        struct stat st;
        // Only an existing symbolic link may be replaced; a path that does not exist yet is fine.
        if (lstat(link_path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            error = link_path + " exists and is not a symbolic link; not replacing it";
            close();
            return false;
        }
        std::string tmp = link_path + ".tesk_sim_tmp";
        ::unlink(tmp.c_str());
        // The link is made under a temporary name and renamed over the path, so the path names
        // either the old link or the new one, never neither.
        if (symlink(m_slave_path.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), link_path.c_str()) != 0) {
            error = "cannot place the link " + link_path + ": " + std::strerror(errno);
            ::unlink(tmp.c_str());
            close();
            return false;
        }
        m_link_path = link_path;
    }
    return true;
}

void PtyServer::close() {
    if (!m_link_path.empty()) {
        char target[256];
        ssize_t n = readlink(m_link_path.c_str(), target, sizeof target - 1);
        if (n >= 0) {
            target[n] = 0;
            // Removed only if it still points to this slave, so a link someone else placed there
            // meanwhile is left alone.
            if (m_slave_path == target) ::unlink(m_link_path.c_str());
        }
        m_link_path.clear();
    }
    if (m_inotify >= 0) ::close(m_inotify);
    if (m_slave >= 0) ::close(m_slave);
    if (m_master >= 0) ::close(m_master);
    m_inotify = m_slave = m_master = -1;
}

int PtyServer::count_host_openers() const {
    int count = 0;
    const std::string self = std::to_string(getpid());
    DIR* proc = opendir("/proc");
    if (!proc) return m_host_opens;
    while (struct dirent* p = readdir(proc)) {
        // Only numeric entries are processes. This process's own descriptors, including the slave
        // it keeps open, are skipped.
        if (p->d_name[0] < '0' || p->d_name[0] > '9' || self == p->d_name) continue;
        const std::string fd_dir = std::string("/proc/") + p->d_name + "/fd";
        DIR* fds = opendir(fd_dir.c_str());
        if (!fds) continue;
        while (struct dirent* f = readdir(fds)) {
            if (f->d_name[0] == '.') continue;
            char target[256];
            const ssize_t n = readlink((fd_dir + "/" + f->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = 0;
            if (m_slave_path == target) ++count;
        }
        closedir(fds);
    }
    closedir(proc);
    return count;
}

void PtyServer::watch_host_opens_and_closes(VirtualChip& chip, int64_t now) {
    alignas(struct inotify_event) char buffer[4096];
    bool closed = false;
    bool first_open = false;
    for (;;) {
        // Drains every queued event; the descriptor is non-blocking, so the loop ends when nothing
        // is left.
        ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n <= 0) break;
        for (char* p = buffer; p < buffer + n;) {
            auto* e = reinterpret_cast<struct inotify_event*>(p);
            if (e->mask & IN_OPEN) {
                // first_open marks a move from no host to at least one within this batch of
                // events.
                if (m_host_opens <= 0) first_open = true;
                ++m_host_opens;
            }
            if (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                --m_host_opens;
                closed = true;
            }
            p += sizeof(struct inotify_event) + e->len;
        }
    }
    // inotify merges an open that follows another unread open into one
    // event, so two hosts opening together count as one and the loser's
    // close would look like the winner's. A close is therefore checked
    // against who really holds the line.
    if (closed) m_host_opens = count_host_openers();
    // Judged on everything that happened meanwhile: a host that has already
    // opened again keeps its settings.
    if (closed && m_host_opens <= 0) {
        m_host_opens = 0;
        ioctl(m_slave, TIOCNXCL);
        tcflush(m_slave, TCIFLUSH);
    }
    // The reset happens only if a host still holds the line after the whole batch, so an open
    // followed by a close within one batch does not reset.
    if (first_open && m_reset_on_open && m_host_opens > 0) chip.reset_to_rom(now);
}

bool PtyServer::serve(VirtualChip& chip, const std::atomic<bool>& stop, const std::function<void(int64_t)>& tick,
                      std::string& error) {
    std::vector<uint8_t> buffer(65536);
    std::deque<Held> held;
    std::vector<uint8_t> unsent;
    HostRate host_rate(tty_get_baud(m_master));

    while (!stop.load()) {
        int64_t now = now_us();
        // Woken to the microsecond when the next answer falls due: a wait
        // rounded up to whole milliseconds would add up to 1 ms to every
        // answer and show in benchmarks as the host's overhead.
        int64_t timeout_us = held.empty() ? 20000 : 1000;
        int64_t next = chip.next_output_at();
        // With output due 350 µs from now, the wait is 350 µs; an overdue answer gives 0 and the
        // round runs at once.
        if (next != VirtualChip::kNever) timeout_us = std::clamp<int64_t>(next - now, 0, timeout_us);
        const struct timespec timeout = {time_t(timeout_us / 1000000), long(timeout_us % 1000000) * 1000};
        // POLLOUT is asked for only while bytes wait; otherwise a writable master would wake the
        // loop continually.
        pollfd fds[2] = {{m_master, short(POLLIN | (unsent.empty() ? 0 : POLLOUT)), 0}, {m_inotify, POLLIN, 0}};
        pollfd& pfd = fds[0];
        int r = ppoll(fds, 2, &timeout, nullptr);
        if (r < 0 && errno != EINTR) {
            error = std::string("poll: ") + std::strerror(errno);
            return false;
        }
        now = now_us();
        // Opens and closes are handled before the read, so a reset on open comes before the new
        // host's bytes reach the chip.
        if (r > 0 && (fds[1].revents & POLLIN)) watch_host_opens_and_closes(chip, now);
        host_rate.observe(tty_get_baud(m_master), now);
        const int rate = host_rate.current();
        chip.host_rate_seen(rate, now);

        if (r > 0 && (pfd.revents & POLLIN)) {
            ssize_t n = ::read(m_master, buffer.data(), buffer.size());
            if (n > 0) {
                m_bytes_in += size_t(n);
                chip.receive(buffer.data(), size_t(n), host_rate.sender(chip.uart_baud(), now), now);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
                error = std::string("read: ") + std::strerror(errno);
                return false;
            }
        }

        std::vector<uint8_t> out;
        int baud = 0;
        bool rate_switch = false;
        // Each output piece carries the baud it went out at and whether it answers a rate switch;
        // pieces queue in order.
        while (chip.take_output(now, out, baud, &rate_switch)) {
            held.push_back({std::move(out), baud, now, rate_switch});
            out.clear();
        }
        while (!held.empty()) {
            Held& h = held.front();
            // A matching piece moves on. A mismatched piece is dropped, unless it is a rate-switch
            // answer held less than kHoldUs; that one stops the queue, so later output stays
            // behind it.
            if (h.baud == rate) {
                unsent.insert(unsent.end(), h.bytes.begin(), h.bytes.end());
            } else if (!h.rate_switch || now - h.since > kHoldUs) {
                m_lost_out += h.bytes.size();
            } else {
                break;
            }
            held.pop_front();
        }
        // With no host on the line nobody hears the chip: an answer to bytes
        // the last host wrote just before it closed must not wait in the
        // line for the next one.
        if (m_host_opens <= 0 && !unsent.empty()) {
            m_lost_out += unsent.size();
            unsent.clear();
        }
        if (!unsent.empty()) {
            ssize_t n = ::write(m_master, unsent.data(), unsent.size());
            if (n > 0) {
                m_bytes_out += size_t(n);
                // A partial write leaves the rest for the next round.
                unsent.erase(unsent.begin(), unsent.begin() + n);
            }
        }
        if (tick) tick(now);
    }
    return true;
}

}  // namespace sim
