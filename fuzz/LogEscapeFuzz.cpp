// Received text as the log shows it: escaped whole and cut at any size, the form must hold no
// control character, stay UTF-8, match the byte-at-a-time reference byte for byte (also in
// quotes), and a cut must be the start of the whole form, ending between two characters' forms
// and taking all that fits.
#include "FuzzSupport.h"
#include "tests/support/ReferenceLogEscape.h"
#include "util/Format.h"
#include "util/LogTags.h"
#include "util/log.h"

#include <cstdlib>
#include <string>

HL_FUZZ_QUIET_LOG

namespace {

void require(bool holds)
{
    if (!holds) std::abort();
}

bool isControl(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

void checkShown(HL::TemporaryStringView shown)
{
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        require(!isControl(byte));
        // No C1 control in UTF-8 either.
        require(!(byte == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) < 0xA0));
    }
    require(HL::isValidUtf8(shown));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const std::size_t room = data[0] | (std::size_t{data[1]} << 8);
    const HL::TemporaryStringView text = fuzz::textOf(data + 2, size - 2);

    std::string whole(4 * text.size(), '\0');
    const HL::EscapedText all = HL::escapeInto({whole.data(), whole.size()}, text);
    require(all.read == text.size() && all.written == HL::escapedSize(text));
    whole.resize(all.written);
    checkShown(whole);
    const std::string textBytes(text.data(), text.size());
    require(whole == reference::joined(reference::escaping(textBytes)));

    std::string cut(room, '\0');
    const HL::EscapedText part = HL::escapeInto({cut.data(), cut.size()}, text);
    require(part.written <= room && part.read <= text.size());
    require(cut.compare(0, part.written, whole, 0, part.written) == 0);
    // It ends where a character's form ends, and the next one does not fit.
    require(HL::escapedSize(text.prefix(part.read)) == part.written);
    if (part.read < text.size()) {
        std::string next(room - part.written, '\0');
        require(HL::escapeInto({next.data(), next.size()}, text.substr(part.read)).read == 0);
    }

    // Through a whole line: one line, whatever the text; in quotes as the reference quotes it.
    HL::LogLineBuffer& buffer = HL::logLineBuffer();
    const HL::quote doubleQuoted{text}, singleQuoted{text, '\'', '\\'};
    const bool allFit = HL::LogLine(buffer).appendAll(text, doubleQuoted, singleQuoted);
    checkShown(buffer.view());
    const auto quoted = [&textBytes](const HL::quote& q) {
        return q.quoteChar + reference::joined(reference::escaping(textBytes, &q)) + q.quoteChar;
    };
    require(!allFit || buffer.view().toString() == whole + quoted(doubleQuoted) + quoted(singleQuoted));
    HL::dropMessage(HL::LogTag::message, text, "the message is not valid JSON.");
    return 0;
}
