// qv-update-server: a download server on 127.0.0.1 offering a generated
// firmware image for one pedal model.
//
//   qv-update-server [--model 1|2|3] [--version TEXT] [--size BYTES]
//
// Prints its base address (for QV_DOWNLOAD_BASE) as its first line, then
// serves until its standard input closes or reads "quit".
#include "updateserver/UpdateOffer.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    updateserver::Offer offer;
    size_t size = 64 * 1024;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--model" && hasValue)
            offer.model = std::atoi(argv[++i]);
        else if (arg == "--version" && hasValue)
            offer.version = argv[++i];
        else if (arg == "--size" && hasValue)
            size = static_cast<size_t>(std::strtoul(argv[++i], nullptr, 10));
        else
        {
            std::fprintf(stderr, "usage: qv-update-server [--model 1|2|3] [--version TEXT] [--size BYTES]\n");
            return 2;
        }
    }
    if (offer.model < 1 || offer.model > 3 || size == 0)
    {
        std::fprintf(stderr, "qv-update-server: model 1 to 3 and a size above 0\n");
        return 2;
    }
    offer.image = updateserver::MakeImage(size, static_cast<juce::uint32>(offer.model));

    httpstub::HttpStub stub;
    if (!stub.Start())
    {
        std::fprintf(stderr, "qv-update-server: no socket\n");
        return 1;
    }
    updateserver::Publish(stub, offer);
    std::printf("%s\n", stub.BaseUrl().c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "qv-update-server: model %d offered %s (%zu bytes)\n", offer.model, offer.version.c_str(), size);

    std::string line;
    while (std::getline(std::cin, line))
        if (line == "quit")
            break;
    stub.Stop();
    return 0;
}
