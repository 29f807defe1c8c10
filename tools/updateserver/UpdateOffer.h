#pragma once
// What a download server offers for one pedal model, and how an HttpStub
// serves it: "<model>.update" (header, version, File, Size, MD5, EOF),
// "<model>.changelog", "<model>.ref" (the user-manual address) and the image.
#include "httpstub/HttpStub.h"

#include <juce_core/juce_core.h>

#include <string>

namespace updateserver
{
struct ModelFiles
{
    const char* infoFile;
    const char* changelogFile;
    const char* refFile;
};

// The server's file names of model 1 to 3 (anything else gives model 1's).
ModelFiles FilesOf(int model);

// A firmware image of `size` bytes with a pattern that never repeats a page.
juce::MemoryBlock MakeImage(size_t size, juce::uint32 seed = 1);

struct Offer
{
    int model = 1;
    std::string version = "v1.06.000.0.master.20240101120000";
    std::string imageFile = "firmware_v1.06.bin";
    juce::MemoryBlock image;
    std::string changelog = "v1.06\n- Smoother tap tempo.\n- Quieter bypass switching.";
    std::string manualPath = "manuals/veloran.pdf"; // on the same server; empty: no ".ref"
    bool withMd5 = true;
    bool wrongMd5 = false;
};

// The update-information text of an offer.
std::string InfoText(const Offer& offer);

// Scripts `stub` to serve the offer (paths relative to the stub's root).
void Publish(httpstub::HttpStub& stub, const Offer& offer);
} // namespace updateserver
