// Serial device on Windows: a COM port opened for overlapped transfers, one
// event-driven record per direction, every transfer waited for before it
// returns.
//
// Written for the Windows serial driver model; it also tolerates what wine
// does differently on its pseudo-terminal ports: a rate the driver silently
// replaces is caught by reading the settings back, modem-line calls that
// fail count as a port without modem lines, a read that never ends on an
// empty line is ended here, and a read ended by its time-out may report
// ERROR_TIMEOUT together with the bytes it did get.

#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <vector>

#include "serial/serial_device.h"

namespace {

// A UART link works while both ends are within about 2% of each other; a
// driver that reports a rate further off cannot serve the request.
constexpr double kRateTolerance = 0.02;

// Queue sizes asked of the driver.
constexpr DWORD kQueueBytes = 1024;

// How long a transfer may stay pending beyond the time-out the driver was
// given before it is ended here. A driver that honours its time-outs never
// gets near these; they keep a driver that does not (wine with a read that
// should return at once) from stopping the program.
constexpr DWORD kImmediateReadBoundMs = 1;
constexpr DWORD kReadSlackMs = 50;
constexpr DWORD kWriteSlackMs = 100;

// Write time-outs of the driver: 10 ms per byte plus 10 ms.
constexpr DWORD kWriteMsPerByte = 10;
constexpr DWORD kWriteConstantMs = 10;

SerialError error_from_system(DWORD e) {
    switch (e) {
    case ERROR_SUCCESS: return SerialError::Ok;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_UNIT: return SerialError::NotFound;
    // A COM port held by another program refuses the open with "access
    // denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY: return SerialError::Busy;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED: return SerialError::NotSerial;
    case ERROR_TIMEOUT:
    case WAIT_TIMEOUT: return SerialError::TimedOut;
    // A USB bridge pulled out of its socket.
    case ERROR_INVALID_HANDLE:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_OPERATION_ABORTED: return SerialError::Closed;
    case ERROR_INVALID_PARAMETER: return SerialError::BadArgument;
    default: return SerialError::Io;
    }
}

// The line format every setting of the port uses: 8N1, binary, no parity
// check, RTS only through explicit calls.
void set_line_format(DCB& dcb, DWORD baud) {
    dcb.BaudRate = baud;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
}

// What the first setting of a freshly opened port adds: no flow control of
// any kind, no NUL stripping, and errors that do not stop transfers.
void set_first_settings(DCB& dcb) {
    set_line_format(dcb, 115200);
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
}

// The line settings as the driver reports them. wine cannot report them
// while its pseudo-terminal runs at a rate it has no name for (left there by
// the program at the other end) and answers ERROR_INVALID_PARAMETER: a
// complete set from scratch serves then, as every field that matters is
// written anyway. `known` says which of the two it is.
bool read_line_settings(HANDLE handle, DCB& dcb, bool& known) {
    dcb = DCB{};
    dcb.DCBlength = sizeof dcb;
    known = GetCommState(handle, &dcb) != 0;
    if (known) return true;
    if (GetLastError() != ERROR_INVALID_PARAMETER) return false;
    dcb = DCB{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = 115200;
    dcb.fBinary = TRUE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // Unused without XON/XOFF, but drivers refuse equal characters.
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.XonLim = 256;
    dcb.XoffLim = 256;
    return true;
}

bool rate_taken(DWORD asked, DWORD reported) {
    if (asked == 0) return false;
    return std::abs(double(reported) - double(asked)) / double(asked) <= kRateTolerance;
}

struct Overlapped {
    OVERLAPPED ov{};

    bool create() {
        ov = OVERLAPPED{};
        ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        return ov.hEvent != nullptr;
    }
    void destroy() {
        if (ov.hEvent) CloseHandle(ov.hEvent);
        ov.hEvent = nullptr;
    }
    // Every transfer starts from offset 0 with its event cleared.
    OVERLAPPED* fresh() {
        HANDLE event = ov.hEvent;
        ov = OVERLAPPED{};
        ov.hEvent = event;
        ResetEvent(event);
        return &ov;
    }
};

class Win32SerialDevice final : public SerialDevice {
public:
    Win32SerialDevice(HANDLE handle, const Overlapped& read_ov, const Overlapped& write_ov)
        : m_handle(handle), m_read(read_ov), m_write(write_ov) {}
    ~Win32SerialDevice() override { close(); }

    SerialError configure(int baud) override;
    void set_read_mode(SerialReadMode mode) override;
    SerialError read(uint8_t* buffer, size_t count, size_t& received) override;
    SerialError write(const uint8_t* data, size_t length) override;
    SerialError purge() override;
    SerialError clear_errors() override;
    SerialError set_dtr(bool on) override { return escape(on ? SETDTR : CLRDTR); }
    SerialError set_rts(bool on) override { return escape(on ? SETRTS : CLRRTS); }
    void close() override;

private:
    bool closed() const { return m_handle == INVALID_HANDLE_VALUE; }
    SerialError fail(DWORD e) {
        m_errno = int(e);
        return error_from_system(e);
    }
    SerialError escape(DWORD function);
    SerialError apply_timeouts();
    void drain_output();
    // Waits for a pending transfer at most bound_ms, ends it when it is still
    // pending then, and reports what it transferred.
    SerialError finish(OVERLAPPED* ov, DWORD bound_ms, DWORD& transferred, bool& ended_here);

    HANDLE m_handle;
    Overlapped m_read;
    Overlapped m_write;
    SerialReadMode m_mode = SerialReadMode::WaitUpTo1ms;
    int m_baud = 0;
};

SerialError Win32SerialDevice::finish(OVERLAPPED* ov, DWORD bound_ms, DWORD& transferred, bool& ended_here) {
    transferred = 0;
    ended_here = false;
    if (WaitForSingleObject(ov->hEvent, bound_ms) != WAIT_OBJECT_0) {
        // Bytes already transferred stay counted in the result below.
        CancelIoEx(m_handle, ov);
        ended_here = true;
    }
    DWORD n = 0;
    BOOL done = GetOverlappedResult(m_handle, ov, &n, TRUE);
    transferred = n;
    if (done) return SerialError::Ok;
    const DWORD e = GetLastError();
    if (e == ERROR_OPERATION_ABORTED && ended_here) return SerialError::TimedOut;
    return fail(e);
}

// Gives queued output the time it needs at the current rate, so a frame sent
// just before a rate change leaves at the rate it was meant for, and a purge
// never takes back a frame already written. Bounded by twice the wire time
// of what is queued: a driver that keeps reporting output it has long sent
// must not hold up every purge.
void Win32SerialDevice::drain_output() {
    COMSTAT status{};
    DWORD errors = 0;
    if (!ClearCommError(m_handle, &errors, &status) || status.cbOutQue == 0) return;
    const ULONGLONG bits = 10ull * status.cbOutQue;
    const ULONGLONG wire_ms = m_baud > 0 ? (bits * 1000 + DWORD(m_baud) - 1) / DWORD(m_baud) : bits;
    const ULONGLONG deadline = GetTickCount64() + kWriteConstantMs + 2 * wire_ms;
    while (GetTickCount64() < deadline) {
        Sleep(1);
        if (!ClearCommError(m_handle, &errors, &status) || status.cbOutQue == 0) return;
    }
}

SerialError Win32SerialDevice::configure(int baud) {
    if (closed()) return SerialError::Closed;
    if (baud <= 0) {
        m_errno = ERROR_INVALID_PARAMETER;
        return SerialError::BadArgument;
    }
    drain_output();
    DCB old;
    bool old_known = false;
    if (!read_line_settings(m_handle, old, old_known)) return fail(GetLastError());
    // Settings that cannot be read cannot be put back either.
    auto restore = [&] {
        if (old_known) SetCommState(m_handle, &old);
    };
    DCB wanted = old;
    set_line_format(wanted, DWORD(baud));
    if (!SetCommState(m_handle, &wanted)) {
        const DWORD e = GetLastError();
        restore();
        m_errno = int(e);
        const SerialError error = error_from_system(e);
        return error == SerialError::Closed ? error : SerialError::RateRefused;
    }
    // A driver may take a rate it cannot run and run another one (wine puts
    // a pseudo-terminal on 38400 for rates it has no setting for): only the
    // rate read back counts.
    DCB now{};
    now.DCBlength = sizeof now;
    if (!GetCommState(m_handle, &now)) {
        const DWORD e = GetLastError();
        restore();
        m_errno = int(e);
        // wine again: the rate it ran the line at has no name it knows.
        return e == ERROR_INVALID_PARAMETER ? SerialError::RateRefused : error_from_system(e);
    }
    if (!rate_taken(DWORD(baud), now.BaudRate)) {
        restore();
        m_errno = ERROR_INVALID_PARAMETER;
        return SerialError::RateRefused;
    }
    m_baud = baud;
    SetCommMask(m_handle, EV_RXCHAR);
    // A request: the driver may keep queues of its own size.
    SetupComm(m_handle, kQueueBytes, kQueueBytes);
    return apply_timeouts();
}

void Win32SerialDevice::set_read_mode(SerialReadMode mode) {
    m_mode = mode;
    if (!closed()) (void)apply_timeouts();
}

SerialError Win32SerialDevice::apply_timeouts() {
    COMMTIMEOUTS t{};
    if (!GetCommTimeouts(m_handle, &t)) return fail(GetLastError());
    t.ReadTotalTimeoutMultiplier = 0;
    if (m_mode == SerialReadMode::Immediate) {
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutConstant = 0;
    } else {
        t.ReadIntervalTimeout = 0;
        t.ReadTotalTimeoutConstant = 1;
    }
    t.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
    t.WriteTotalTimeoutConstant = kWriteConstantMs;
    return SetCommTimeouts(m_handle, &t) ? SerialError::Ok : fail(GetLastError());
}

SerialError Win32SerialDevice::read(uint8_t* buffer, size_t count, size_t& received) {
    received = 0;
    const bool wait = m_mode == SerialReadMode::WaitUpTo1ms;
    if (closed()) return SerialError::Closed;
    if (count == 0) {
        // Nothing asked for: a caller looping on it must not spin.
        if (wait) Sleep(1);
        return SerialError::Ok;
    }
    const DWORD asked = count > MAXDWORD ? MAXDWORD : DWORD(count);
    OVERLAPPED* ov = m_read.fresh();
    DWORD n = 0;
    if (ReadFile(m_handle, buffer, asked, nullptr, ov)) {
        if (GetOverlappedResult(m_handle, ov, &n, FALSE)) {
            received = n;
            return SerialError::Ok;
        }
    } else if (GetLastError() == ERROR_TIMEOUT) {
        // Ended by its time-out at once; what it got is in the record.
        GetOverlappedResult(m_handle, ov, &n, FALSE);
        received = n;
        return SerialError::Ok;
    } else if (GetLastError() != ERROR_IO_PENDING) {
        const SerialError error = fail(GetLastError());
        ClearCommError(m_handle, nullptr, nullptr);
        // A dead device fails every read at once: take the time a read may
        // take so that a caller's loop does not spin on it.
        if (wait) Sleep(1);
        return error;
    }
    bool ended_here = false;
    const DWORD bound = wait ? 1 + kReadSlackMs : kImmediateReadBoundMs;
    SerialError error = finish(ov, bound, n, ended_here);
    received = n;
    // A read that ran into its time-out is a normal end of a read here,
    // whether the driver or this code ended it.
    if (error == SerialError::TimedOut) error = SerialError::Ok;
    if (error != SerialError::Ok) ClearCommError(m_handle, nullptr, nullptr);
    return error;
}

SerialError Win32SerialDevice::write(const uint8_t* data, size_t length) {
    if (closed()) return SerialError::Closed;
    if (length == 0) return SerialError::Ok;
    if (length > MAXDWORD / kWriteMsPerByte) return fail(ERROR_INVALID_PARAMETER);
    OVERLAPPED* ov = m_write.fresh();
    DWORD n = 0;
    bool ended_here = false;
    SerialError error = SerialError::Ok;
    if (WriteFile(m_handle, data, DWORD(length), nullptr, ov)) {
        if (!GetOverlappedResult(m_handle, ov, &n, FALSE)) error = fail(GetLastError());
    } else if (GetLastError() == ERROR_IO_PENDING) {
        const DWORD bound = kWriteConstantMs + kWriteMsPerByte * DWORD(length) + kWriteSlackMs;
        error = finish(ov, bound, n, ended_here);
    } else {
        error = fail(GetLastError());
    }
    if (error == SerialError::Ok && n < length) {
        // The driver's write time-out ended the write early.
        m_errno = ERROR_TIMEOUT;
        error = SerialError::TimedOut;
    }
    if (error == SerialError::TimedOut) m_errno = ERROR_TIMEOUT;
    return error;
}

SerialError Win32SerialDevice::purge() {
    if (closed()) return SerialError::Closed;
    drain_output();
    // Input only: every write is a whole command the chip must get.
    return PurgeComm(m_handle, PURGE_RXABORT | PURGE_RXCLEAR) ? SerialError::Ok : fail(GetLastError());
}

SerialError Win32SerialDevice::clear_errors() {
    if (closed()) return SerialError::Closed;
    DWORD errors = 0;
    return ClearCommError(m_handle, &errors, nullptr) ? SerialError::Ok : fail(GetLastError());
}

SerialError Win32SerialDevice::escape(DWORD function) {
    if (closed()) return SerialError::Closed;
    if (EscapeCommFunction(m_handle, function)) return SerialError::Ok;
    const DWORD e = GetLastError();
    m_errno = int(e);
    // Ports without modem lines (wine's pseudo-terminal ports answer
    // ERROR_NOT_SUPPORTED; virtual ports may answer either of the others).
    if (e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION || e == ERROR_INVALID_PARAMETER)
        return SerialError::ModemUnsupported;
    return error_from_system(e);
}

void Win32SerialDevice::close() {
    if (closed()) return;
    SetCommMask(m_handle, 0);
    CloseHandle(m_handle);
    m_read.destroy();
    m_write.destroy();
    m_handle = INVALID_HANDLE_VALUE;
}

// "COM12", any case, is a port name; the device namespace reaches every
// port number with it.
std::string device_path_for_name(const std::string& name) {
    if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
        (name[2] == 'M' || name[2] == 'm')) {
        bool digits = true;
        for (size_t i = 3; i < name.size(); ++i) digits = digits && std::isdigit(static_cast<unsigned char>(name[i]));
        if (digits) return "\\\\.\\COM" + name.substr(3);
    }
    return name;
}

HANDLE open_handle(const std::string& path, DWORD& error) {
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    error = handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    return handle;
}

// The first pass over a freshly opened port: the device's own configuration
// block gets the line settings, transfers return at once, and closing the
// handle afterwards leaves DTR cleared. Drivers without a configuration
// block take the same settings as plain line settings.
DWORD first_pass(HANDLE handle) {
    DWORD size = sizeof(COMMCONFIG);
    std::vector<uint8_t> block(size);
    COMMCONFIG* config = reinterpret_cast<COMMCONFIG*>(block.data());
    config->dwSize = size;
    bool have_block = GetCommConfig(handle, config, &size) != 0;
    if (!have_block && GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > block.size()) {
        block.assign(size, 0);
        config = reinterpret_cast<COMMCONFIG*>(block.data());
        config->dwSize = size;
        have_block = GetCommConfig(handle, config, &size) != 0;
    }
    DCB dcb;
    bool known = false;
    if (!read_line_settings(handle, dcb, known)) return GetLastError();
    set_first_settings(dcb);
    bool written;
    if (have_block) {
        config->dcb = dcb;
        // Written with the base record's size first, then with the size the
        // device reported; only the second result counts.
        SetCommConfig(handle, config, sizeof(COMMCONFIG));
        written = SetCommConfig(handle, config, size) != 0;
        if (!written) written = SetCommState(handle, &dcb) != 0;
    } else {
        written = SetCommState(handle, &dcb) != 0;
    }
    if (!written) return GetLastError();
    PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    SetCommTimeouts(handle, &t);
    if (!SetCommMask(handle, EV_RXCHAR)) return GetLastError();
    SetCommMask(handle, 0);
    EscapeCommFunction(handle, CLRDTR);
    return ERROR_SUCCESS;
}

}  // namespace

std::string serial_device_for_port(int port_number, const std::string& /*dev_dir*/) {
    const std::string plain = "COM" + std::to_string(port_number);
    // Only COM1 to COM9 have names outside the device namespace.
    return port_number >= 0 && port_number < 10 ? plain : "\\\\.\\" + plain;
}

std::unique_ptr<SerialDevice> open_system_serial_device(const std::string& name, SerialError& error,
                                                        int& sys_errno) {
    error = SerialError::Ok;
    sys_errno = 0;
    const std::string path = device_path_for_name(name);
    auto give_up = [&](DWORD e, SerialError err) -> std::unique_ptr<SerialDevice> {
        sys_errno = int(e);
        error = err;
        return nullptr;
    };
    DWORD e = ERROR_SUCCESS;
    HANDLE handle = open_handle(path, e);
    if (handle == INVALID_HANDLE_VALUE) return give_up(e, error_from_system(e));
    e = first_pass(handle);
    CloseHandle(handle);
    if (e != ERROR_SUCCESS) {
        SerialError err = error_from_system(e);
        // A file or device that has no line settings is no serial port.
        if (err == SerialError::BadArgument || err == SerialError::Io) err = SerialError::NotSerial;
        return give_up(e, err);
    }
    handle = open_handle(path, e);
    if (handle == INVALID_HANDLE_VALUE) return give_up(e, error_from_system(e));
    Overlapped read_ov;
    Overlapped write_ov;
    if (!read_ov.create() || !write_ov.create()) {
        e = GetLastError();
        read_ov.destroy();
        write_ov.destroy();
        CloseHandle(handle);
        return give_up(e, SerialError::Io);
    }
    PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    ClearCommError(handle, nullptr, nullptr);
    return std::make_unique<Win32SerialDevice>(handle, read_ov, write_ov);
}
