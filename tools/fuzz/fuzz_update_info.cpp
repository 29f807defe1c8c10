// Update-information reply: any text parses without harm; the strict parser
// accepts only what the lenient one reads the same way, and the checks an
// image needs never pass without a size and a 32-digit MD5.
#include "support/Utilities.h"
#include "update/UpdateInfoText.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const auto text = SanitizeUtf8(data, size);
    const auto lenient = UpdateInfoText::ParseLenient(text);
    UpdateInfoText::Strict strict;
    if (UpdateInfoText::ParseStrict(text, strict))
    {
        if (strict.version != lenient.version || lenient.header.isEmpty())
            std::abort();
    }
    const auto kind = UpdateInfoText::Classify(200, text);
    if (text.isEmpty() != (kind == UpdateInfoText::ReplyKind::Empty))
        std::abort();
    if (UpdateInfoText::Classify(404, text) != UpdateInfoText::ReplyKind::NotFound)
        std::abort();
    if (UpdateInfoText::MissingImageChecks(lenient.size, lenient.md5).isEmpty()
        && (lenient.size == 0 || lenient.md5.length() != 32))
        std::abort();
    if (UpdateInfoText::IsPlainFileName(lenient.file)
        && (lenient.file.isEmpty() || lenient.file.startsWithChar('.') || lenient.file.contains("/")
            || lenient.file.contains("..")))
        std::abort();
    juce::String first, message;
    UpdateInfoText::SplitOldVersion(text, first, message);
    return 0;
}
