/*
 * Builds what the test download server serves for one model. FilesOf picks the model's three file
 * names, and MakeImage produces image bytes that depend only on size and seed. InfoText writes the
 * update-information text for an Offer. Publish scripts an HttpStub with the info, changelog and
 * image replies, and adds the manual reference and PDF only when the offer names a manual path.
 */
#include "updateserver/UpdateOffer.h"

#include <juce_cryptography/juce_cryptography.h>

namespace updateserver
{
ModelFiles FilesOf(int model)
{
    switch (model)
    {
        case 2: return { "qv_hall.update", "qv_hall.changelog", "reruzeziv.ref" };
        case 3: return { "qv_EchoAmbience.update", "qv_EchoAmbience.changelog", "zovazoz.ref" };
        // Any model other than 2 or 3, including 0 or a negative number, falls back to model 1's
        // names.
        default: return { "veloran.update", "veloran.changelog", "veloran.ref" };
    }
}

juce::MemoryBlock MakeImage(size_t size, juce::uint32 seed)
{
    juce::MemoryBlock image(size);
    auto* p = static_cast<juce::uint8*>(image.getData());
    // The seed is mixed once, then each byte is the top 8 bits of the next linear congruential
    // step, so the same size and seed always give the same bytes.
    juce::uint32 x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < size; ++i)
    {
        x = x * 1664525u + 1013904223u;
        p[i] = static_cast<juce::uint8>(x >> 24);
    }
    return image;
}

std::string InfoText(const Offer& offer)
{
    auto md5 = juce::MD5(offer.image).toHexString().toStdString();
    // Flips the first hex digit ('0' becomes '1', anything else becomes '0'), so the advertised
    // digest never matches the image.
    if (offer.wrongMd5)
        md5[0] = md5[0] == '0' ? '1' : '0';
    std::string text = "[Veloran Update]\r\n" + offer.version + "\r\n";
    text += "File:" + offer.imageFile + "\r\n";
    text += "Size:" + std::to_string(offer.image.getSize()) + "\r\n";
    if (offer.withMd5)
        text += "MD5:" + md5 + "\r\n";
    text += "EOF\r\n";
    return text;
}

void Publish(httpstub::HttpStub& stub, const Offer& offer)
{
    const auto files = FilesOf(offer.model);
    httpstub::Reply info;
    info.body = InfoText(offer);
    stub.SetReply(std::string("/") + files.infoFile, info);

    httpstub::Reply changelog;
    changelog.body = offer.changelog;
    stub.SetReply(std::string("/") + files.changelogFile, changelog);

    httpstub::Reply image;
    // Assigned with an explicit length so zero bytes inside the image are kept.
    image.body.assign(static_cast<const char*>(offer.image.getData()), offer.image.getSize());
    image.contentType = "application/octet-stream";
    stub.SetReply("/" + offer.imageFile, image);

    if (!offer.manualPath.empty())
    {
        httpstub::Reply ref;
        // The reference body is a full address (base URL plus manual path), and the PDF is then
        // served at that same path.
        ref.body = stub.BaseUrl() + offer.manualPath;
        stub.SetReply(std::string("/") + files.refFile, ref);
        httpstub::Reply manual;
        manual.body = "%PDF-1.4 user manual";
        manual.contentType = "application/pdf";
        stub.SetReply("/" + offer.manualPath, manual);
    }
}
} // namespace updateserver
