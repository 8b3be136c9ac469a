/*
 * Implements CCommPort over a SerialDevice. The device is either an operating-system device,
 * chosen by override path or port number, or an in-process line. Open picks the source, and
 * OpenPath or OpenInProcess closes any open device and builds the new one. attach then brings it
 * to 115200, clears DTR, RTS and both queues, and tries the requested rate. Read, write_frame,
 * Purge and do_reset_signal go through the device and return 0, return false or do nothing when
 * none is open. open_debug_log switches on the traffic dump of CQuarnUartPort.
 */
#include "serial/comm_port.h"

#include <string.h>

#include <chrono>
#include <thread>

#include "serial/inproc_line.h"
#include "support/log.h"
#include "support/platform.h"

CCommPort::CCommPort() = default;

CCommPort::~CCommPort() { Close(); }

std::string CCommPort::device_path_for_port(int port_number, const std::string& dev_dir) {
    return serial_device_for_port(port_number, dev_dir);
}

// Setting a path drops any in-process line and the reverse, so at most one override is set at a
// time.
void CCommPort::set_device_path(const std::string& path) {
    m_override_path = path;
    m_override_line.reset();
}

void CCommPort::set_in_process_line(std::shared_ptr<InProcessLine> line) {
    m_override_line = std::move(line);
    m_override_path.clear();
}

void CCommPort::clear_device_override() {
    m_override_path.clear();
    m_override_line.reset();
}

int CCommPort::Open(int port_number, int baud, int fast_link) {
    // Order of choice: the in-process line, then the override path, then the port number's
    // mapping.
    if (m_override_line) return OpenInProcess(m_override_line, baud, fast_link);
    if (!m_override_path.empty()) return OpenPath(m_override_path, baud, fast_link);
    return OpenPath(device_path_for_port(port_number), baud, fast_link);
}

int CCommPort::OpenPath(const std::string& path, int baud, int fast_link) {
    Close();
    SerialError error = SerialError::Ok;
    int sys_errno = 0;
    std::unique_ptr<SerialDevice> device = open_system_serial_device(path, error, sys_errno);
    return attach(std::move(device), path, error, sys_errno, baud, fast_link);
}

int CCommPort::OpenInProcess(std::shared_ptr<InProcessLine> line, int baud, int fast_link) {
    Close();
    SerialError error = SerialError::Ok;
    std::unique_ptr<SerialDevice> device = open_in_process_serial_device(std::move(line), error);
    return attach(std::move(device), "in-process line", error, 0, baud, fast_link);
}

int CCommPort::attach(std::unique_ptr<SerialDevice> device, const std::string& name, SerialError error,
                      int sys_errno, int baud, int fast_link) {
    m_device_name = name;
    // The name and error are stored before the null check, so last_error() and device_name()
    // describe a failed open too.
    m_last_error = error;
    m_last_errno = sys_errno;
    if (!device) {
        job_log(LOG_DETAIL, "open %s failed: %s (%s)", name.c_str(), serial_error_text(error),
                system_error_text(sys_errno).c_str());
        return 0;
    }
    // The boot ROM talks 8N1 at 115200 after reset; a device that cannot
    // even do that is of no use.
    SerialError e = device->configure(115200);
    if (e != SerialError::Ok) {
        m_last_error = e;
        m_last_errno = device->last_errno();
        job_log(LOG_DETAIL, "open %s failed: %s (%s)", name.c_str(), serial_error_text(e),
                system_error_text(m_last_errno).c_str());
        device->close();
        return 0;
    }
    device->set_read_mode(SerialReadMode::Immediate);
    // Opening a tty raises DTR and RTS; the chip must not be held in reset,
    // and the lines change only through explicit calls from here on. A device
    // without modem lines (a pseudo-terminal) refuses both, which is fine.
    device->set_dtr(false);
    device->set_rts(false);
    device->purge();
    device->clear_errors();
    m_device = std::move(device);
    // m_baud is 115200 here so that, if the requested rate below is refused, the port stays open
    // at 115200 and Open still returns 1.
    m_baud = 115200;
    m_fast_link = fast_link;
    Configure(baud, fast_link);
    return 1;
}

int CCommPort::Configure(int baud, int fast_link) {
    if (!m_device) return 0;
    // A refused rate returns before the read mode and m_baud change. After a change both queues
    // are purged, dropping bytes received at the old rate.
    if (m_device->configure(baud) != SerialError::Ok) return 0;
    m_device->set_read_mode(fast_link == 1 ? SerialReadMode::Immediate : SerialReadMode::WaitUpTo1ms);
    m_device->purge();
    m_fast_link = fast_link;
    m_baud = baud;
    return 1;
}

int CCommPort::Close() {
    if (!m_device) return 0;
    m_device->set_dtr(false);
    m_device->purge();
    m_device->purge();
    m_device->clear_errors();
    m_device->close();
    m_device.reset();
    return 1;
}

// The buffer is zeroed first, so bytes past the returned count read as 0. A read error clears the
// device errors and still returns what arrived.
int CCommPort::Read(uint8_t* buffer, int count) {
    if (count < 0) count = 0;
    if (count > 0) memset(buffer, 0, size_t(count));
    if (!m_device) {
        // Same pace as a quiet line, so a caller polling a closed port does
        // not spin.
        if (m_fast_link != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }
    m_device->clear_errors();
    size_t received = 0;
    if (m_device->read(buffer, size_t(count), received) != SerialError::Ok) m_device->clear_errors();
    return int(received);
}

// A failed write clears the device errors so they do not carry over to the next frame; the write
// is not retried.
bool CCommPort::write_frame(const uint8_t* frame, size_t length) {
    if (!m_device) return false;
    if (m_device->write(frame, length) == SerialError::Ok) return true;
    m_device->clear_errors();
    return false;
}

// Blocks the caller for 200 ms while RTS is high.
void CCommPort::do_reset_signal() {
    if (!m_device) return;
    m_device->set_dtr(false);
    m_device->set_rts(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    m_device->set_rts(false);
}

int CCommPort::Purge() {
    // What was dropped from the line cannot finish a link answer.
    m_link_tail_len = 0;
    // The link tail is cleared before this check, so it resets even when no device is open.
    if (!m_device) return 0;
    return m_device->purge() == SerialError::Ok ? 1 : 0;
}

void CCommPort::ClearError() {
    if (m_device) m_device->clear_errors();
}

// m_dump is set whatever happens to the log; an already open log is kept and path is then ignored.
int CQuarnUartPort::open_debug_log(const std::string& path) {
    m_dump = 1;
    if (!traffic_log_is_open()) traffic_log_open(path);
    return 1;
}
