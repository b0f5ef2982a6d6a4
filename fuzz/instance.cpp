// The running instance's socket: whatever a process of the user writes to it, in the pieces it
// arrives in.
#include "FuzzCheck.h"
#include "platform/InstanceMessage.h"
#include <cstddef>
#include <cstdint>
#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    TInstanceMessageReader whole;
    const QList<TInstanceMessage> all = whole.Read(bytes);
    // In pieces of a length the first byte chooses, the same messages.
    TInstanceMessageReader pieces;
    QList<TInstanceMessage> again;
    const qsizetype step = size ? 1 + data[0] % 13 : 1;
    for (qsizetype i = 0; i < bytes.size(); i += step)
        again += pieces.Read(bytes.sliced(i, std::min(step, bytes.size() - i)));
    fuzz::Check(again == all);
    for (const TInstanceMessage& m : all) {
        const QByteArray line = EncodeInstanceMessage(m);
        fuzz::Check(line.endsWith('\n') && line.count('\n') == 1);
        fuzz::Check(DecodeInstanceMessage(QByteArrayView(line).chopped(1)) == m);
        if (m.kind == TInstanceMessage::Kind::Shown)
            fuzz::Check(m.path.startsWith('/') && !m.path.contains(QChar(0)));
    }
    return 0;
}
