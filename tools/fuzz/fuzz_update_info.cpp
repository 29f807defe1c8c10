// Update-information reply: any text parses without harm; the strict parser
// accepts exactly the usable offers, which the lenient one reads the same way
// and to the same end line, and no usable offer lacks a size or a 32-digit MD5.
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
    // Both paths take the same offers, and read them the same way.
    const bool usable = UpdateInfoText::RefuseUpdateInfo(text).isEmpty();
    if (usable != UpdateInfoText::ParseStrict(text, strict))
        std::abort();
    if (usable
        && (!lenient.sawEof || lenient.file != strict.file || lenient.size != strict.size || lenient.md5 != strict.md5
            || lenient.size == 0 || !UpdateInfoText::IsMd5Text(lenient.md5)))
        std::abort();
    if (UpdateInfoText::IsPlainFileName(lenient.file)
        && (lenient.file.isEmpty() || lenient.file.startsWithChar('.') || lenient.file.contains("/")
            || lenient.file.contains("..")))
        std::abort();
    juce::String first, message;
    UpdateInfoText::SplitOldVersion(text, first, message);
    return 0;
}
