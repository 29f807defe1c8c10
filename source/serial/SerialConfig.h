#pragma once
// The serial configuration dialog of the debug console: lists the USB serial
// ports by their vendor and product ids, shows which one is selected, and shows
// and edits a SerialPortConfig (baud rate, parity, stop bits, flow control).
// A plain 600 x 400 component run modally until "OK".
//
// The dialog changes only its own record (`config`, `path`); it opens,
// configures and closes no port. A choice that leaves a combo box without a
// selected item keeps the record's value, so the record always holds codes the
// boxes can show (or the code it was given).
#include "serial/SerialPortConfig.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class serialConfig : public juce::Component, public juce::ComboBox::Listener, public juce::Button::Listener
{
public:
    // Builds the widgets, sets the size and reads the port list once.
    serialConfig();
    ~serialConfig() override;

    // Shows config, path and the port list in the widgets. Selections send their
    // change messages asynchronously.
    void Populate();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void buttonClicked(juce::Button* button) override;

    // The leading decimal number of a baud text; 0 when there is none.
    static juce::uint32 ParseBaudRate(const juce::String& text);

    SerialPortConfig config;
    juce::String path;
    juce::StringPairArray ports { true };

    std::unique_ptr<juce::ComboBox> cb_selectSerial;
    std::unique_ptr<juce::Label> lb_baud;
    std::unique_ptr<juce::Label> lb_parity;
    std::unique_ptr<juce::TextEditor> te_baud;
    std::unique_ptr<juce::Label> lb_stopbits;
    std::unique_ptr<juce::Label> lb_port;
    std::unique_ptr<juce::ComboBox> cb_parity;
    std::unique_ptr<juce::ComboBox> cb_stopBits;
    std::unique_ptr<juce::Label> lb_flowControl;
    std::unique_ptr<juce::ComboBox> cb_flow;
    std::unique_ptr<juce::TextButton> tb_OK;

private:
    JUCE_DECLARE_NON_COPYABLE(serialConfig)
};
