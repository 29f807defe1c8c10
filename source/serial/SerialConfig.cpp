/*
 * A modal dialog for choosing a serial port and its line settings, held in the members path and
 * config. The constructor builds and wires the widgets and lists the ports once. Populate, run
 * after config and path hold the current settings, selects the matching port and items and writes
 * the baud text. comboBoxChanged writes each choice straight back to path or config. The OK button
 * parses the baud field into config and ends the modal state with 0.
 */
#include "serial/SerialConfig.h"

#include "serial/SerialPort.h"

namespace
{
std::unique_ptr<juce::Label> MakeLabel(const char* name, const char* text)
{
    // The text passes through TRANS so that a loaded translation applies; the label cannot be
    // edited.
    auto label = std::make_unique<juce::Label>(name, TRANS(text));
    label->setFont(juce::Font(15.0f, juce::Font::plain));
    label->setJustificationType(juce::Justification::centredLeft);
    label->setEditable(false, false, false);
    label->setColour(juce::TextEditor::textColourId, juce::Colour(0xFF000000));
    label->setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    return label;
}

std::unique_ptr<juce::ComboBox> MakeCombo(const char* name, const char* tooltip, const char* nothingText,
                                          std::initializer_list<const char*> items)
{
    auto box = std::make_unique<juce::ComboBox>(name);
    box->setTooltip(TRANS(tooltip));
    box->setEditableText(false);
    box->setJustificationType(juce::Justification::centredLeft);
    box->setTextWhenNothingSelected(TRANS(nothingText));
    box->setTextWhenNoChoicesAvailable(TRANS(nothingText));
    // Item ids start at 1 and follow the list order, so each item's index is its id minus 1;
    // ItemIdFor and comboBoxChanged rely on that.
    int id = 1;
    for (const auto* item : items)
        box->addItem(TRANS(item), id++);
    return box;
}

// Item id of a record code: the code + 1 (0, nothing selected, for a code too
// large to have an item).
int ItemIdFor(juce::uint32 code)
{
    // Parity 0 selects id 1 ("none") and parity 2 selects id 3 ("even"). A code of 1000 or more
    // gives id 0, which leaves the box with nothing selected.
    return code < 1000 ? static_cast<int>(code) + 1 : 0;
}
} // namespace

serialConfig::serialConfig()
{
    cb_selectSerial = std::make_unique<juce::ComboBox>("cb_selectSerial");
    cb_selectSerial->setTooltip(TRANS("select the serial port"));
    cb_selectSerial->setEditableText(false);
    cb_selectSerial->setJustificationType(juce::Justification::centredLeft);
    // Unlike the other boxes, this one shows empty text while nothing is selected.
    cb_selectSerial->setTextWhenNothingSelected({});
    cb_selectSerial->setTextWhenNoChoicesAvailable(TRANS("(no choices)"));

    lb_baud = MakeLabel("lb_baud", "baud");
    lb_parity = MakeLabel("lb_parity", "parity");

    te_baud = std::make_unique<juce::TextEditor>("te_baud");
    te_baud->setMultiLine(false, true);
    te_baud->setReturnKeyStartsNewLine(false);
    te_baud->setReadOnly(false);
    te_baud->setScrollbarsShown(true);
    te_baud->setCaretVisible(true);
    te_baud->setPopupMenuEnabled(true);
    // The field shows 115200 until Populate writes config.baudRate.
    te_baud->setText(TRANS("115200"), false);

    lb_stopbits = MakeLabel("lb_stopbits", "stop bits");
    lb_port = MakeLabel("lb_port", "port");
    cb_parity = MakeCombo("cb_parity", "parity", "none", { "none", "odd", "even", "space", "mark" });
    cb_stopBits = MakeCombo("cb_stopBits", "stop bits", "1", { "1", "1.5", "2" });
    lb_flowControl = MakeLabel("lb_flowControl", "flow control");
    cb_flow = MakeCombo("cb_flow", "flow", "none", { "none", "hardware", "Xon Xoff" });

    tb_OK = std::make_unique<juce::TextButton>("tb_OK");
    tb_OK->setButtonText(TRANS("OK"));
    tb_OK->setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight
                             | juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);

    // The dialog listens to its own boxes and button, so changes reach comboBoxChanged and
    // buttonClicked.
    for (auto* box : { cb_selectSerial.get(), cb_parity.get(), cb_stopBits.get(), cb_flow.get() })
        box->addListener(this);
    tb_OK->addListener(this);

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             cb_selectSerial.get(), lb_baud.get(), lb_parity.get(), te_baud.get(), lb_stopbits.get(), lb_port.get(),
             cb_parity.get(), cb_stopBits.get(), lb_flowControl.get(), cb_flow.get(), tb_OK.get() })
        addAndMakeVisible(c);

    setSize(600, 400);
    // path starts empty, so Populate selects the last listed port unless path was set first.
    path.clear();
    // ports maps each display name to a device path. Populate reuses this list rather than asking
    // the system again.
    ports = SerialPort::getSerialPortPaths(nullptr, nullptr);
}

serialConfig::~serialConfig()
{
    // Widgets go in the order they were made.
    cb_selectSerial.reset();
    lb_baud.reset();
    lb_parity.reset();
    te_baud.reset();
    lb_stopbits.reset();
    lb_port.reset();
    cb_parity.reset();
    cb_stopBits.reset();
    lb_flowControl.reset();
    cb_flow.reset();
    tb_OK.reset();
}

void serialConfig::Populate()
{
    // With no ports, Populate returns before touching any widget, so the parity, stop-bit, flow
    // and baud widgets also keep their previous contents.
    if (ports.size() == 0)
        return;

    cb_selectSerial->clear(juce::dontSendNotification);
    const auto& keys = ports.getAllKeys();
    const auto& values = ports.getAllValues();
    int selected = 0;
    // Item i + 1 shows key i, and value i is compared with path; keys and values of the pair array
    // share indices.
    for (int i = 0; i < keys.size(); ++i)
    {
        cb_selectSerial->addItem(keys[i], i + 1);
        if (values[i] == path)
            selected = i + 1;
    }
    // When path is not among the ports, the last port is chosen and path is set to it: with ports
    // A, B, C and an unknown path, item 3 is selected and path becomes C's path.
    if (selected == 0)
    {
        selected = keys.size();
        path = values[keys.size() - 1];
    }
    // Selecting an item also notifies comboBoxChanged, which sets path to the selected port's
    // value.
    cb_selectSerial->setSelectedId(selected);

    cb_parity->setSelectedId(ItemIdFor(config.parity));
    cb_stopBits->setSelectedId(ItemIdFor(config.stopBits));
    cb_flow->setSelectedId(ItemIdFor(config.flowControl));
    te_baud->setText(juce::String(config.baudRate), false);
}

void serialConfig::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFFFFFFFF));
}

void serialConfig::resized()
{
    lb_port->setBounds(16, 8, 40, 24);
    cb_selectSerial->setBounds(80, 8, 232, 24);
    lb_baud->setBounds(16, 40, 40, 24);
    te_baud->setBounds(152, 40, 160, 24);
    lb_parity->setBounds(16, 76, 40, 24);
    cb_parity->setBounds(152, 72, 160, 24);
    lb_stopbits->setBounds(16, 104, 64, 24);
    cb_stopBits->setBounds(152, 104, 160, 24);
    lb_flowControl->setBounds(16, 136, 80, 24);
    cb_flow->setBounds(152, 136, 160, 24);
    tb_OK->setBounds(280, 168, 31, 24);
}

void serialConfig::comboBoxChanged(juce::ComboBox* box)
{
    // A box without a selected item (a code it has no item for) leaves the
    // record as it is.
    const int index = box->getSelectedItemIndex();
    if (box == cb_selectSerial.get())
    {
        // The item index is also the index into ports' values, because Populate added the items in
        // key order.
        if (ports.size() > 0 && index >= 0 && index < ports.size())
            path = ports.getAllValues()[index];
        return;
    }
    // Index 1 of cb_parity ("odd") stores parity 1, the inverse of ItemIdFor's code + 1.
    if (index < 0)
        return;
    if (box == cb_parity.get())
        config.parity = static_cast<juce::uint32>(index);
    else if (box == cb_stopBits.get())
        config.stopBits = static_cast<juce::uint32>(index);
    else if (box == cb_flow.get())
        config.flowControl = static_cast<juce::uint32>(index);
}

void serialConfig::buttonClicked(juce::Button* button)
{
    if (button != tb_OK.get())
        return;
    // The baud text is read only here, so edits to the field count only when OK is clicked; the
    // rate is stored before the modal state ends.
    config.baudRate = ParseBaudRate(te_baud->getText());
    exitModalState(0);
}

juce::uint32 serialConfig::ParseBaudRate(const juce::String& text)
{
    // Leading blanks are skipped and reading stops at the first non-digit: " 9600 baud" gives
    // 9600, while "-9600" and "" give 0.
    const auto digits = text.trimStart().initialSectionContainingOnly("0123456789");
    if (digits.isEmpty())
        return 0;
    // More than 10 digits is surely above 4294967295, so it saturates without parsing; a 10-digit
    // value is clamped, so 4294967296 gives 4294967295.
    if (digits.length() > 10)
        return 0xFFFFFFFFu;
    return static_cast<juce::uint32>(juce::jmin<juce::int64>(digits.getLargeIntValue(), 0xFFFFFFFFLL));
}
