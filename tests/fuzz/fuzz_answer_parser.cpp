// The host's reading of what the chip sends: the answer engine, the link
// check's search and the event parser, fed the input as line bytes. The
// first byte gives the answer length the engine waits for.
#include <memory>

#include "protocol/boot_intf.h"
#include "serial/comm_port.h"
#include "serial/inproc_line.h"
#include "support/log.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static std::shared_ptr<InProcessLine> line = std::make_shared<InProcessLine>();
    static CQuarnUartPort* port = [] {
        static FILE* quiet = std::fopen("/dev/null", "w");
        log_set_console(quiet);
        auto* p = new CQuarnUartPort;
        p->OpenInProcess(line, 115200, 1);  // reads never wait
        return p;
    }();
    CBootIntf intf(port);
    port->Purge();
    uint8_t sink[256];
    int baud = 0;

    static const uint8_t frame[5] = {0x01, 0xE0, 0xFC, 0x01, 0x00};
    uint8_t response[300];
    const int expected = 1 + data[0] % int(sizeof response - 1);

    // The answer engine: at most one read per missing byte.
    intf.SendCommand(frame, sizeof frame, response, expected, 60.0);
    line->far_write(data + 1, size - 1, 115200);
    for (size_t i = 0; i <= size && intf.PollResponse() == 0; ++i) {
    }
    if (port->m_recv_len > port->m_expect_len) __builtin_trap();
    port->Purge();

    // The link check's search.
    intf.SendCommand(frame, sizeof frame, response, 8, 60.0);
    line->far_write(data + 1, size - 1, 115200);
    for (size_t i = 0; i <= size / 64 + 2 && intf.PollLinkResponse() == 0; ++i) {
    }
    if (port->m_link_tail_len < 0 || port->m_link_tail_len > 7) __builtin_trap();
    port->m_resp_buf = nullptr;
    port->Purge();

    // The event parser, then every queued event taken out.
    intf.FeedEventParser(data + 1, size - 1);
    while (line->far_read(sink, sizeof sink, 0, &baud) > 0) {
    }
    return 0;
}
