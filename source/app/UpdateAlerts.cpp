/*
 * Builds and runs the modal alerts for firmware and tool updates, along with the text builders the
 * header exposes for the log and tests. Each question creates an AlertWindow, adds buttons whose
 * result codes it maps to its answer, and runs it through RunModal and AlertGuard. It deletes the
 * window before going on, so only one alert is open at a time. AskFirmwareUpdate and AskAppUpdate
 * chain into ShowChangelog, and a skip goes through ConfirmSkipUpdate. Cancel buttons carry 0, the
 * value the guard returns for Escape or closing.
 */
#include "app/UpdateAlerts.h"

#include "app/AlertWidgets.h"
#include "support/AlertGuard.h"
#include "support/ChipQuestion.h"

#include <memory>

namespace UpdateAlerts
{
// These constants get external linkage from the extern declarations in the included header; a
// namespace-scope const without them would stay local to this file.
const char* const kUpdateTitle = "Firmware update available";
const char* const kSkipTitle = "Skip Update";
const char* const kSkipMessage = "Skip this update?\n\nFurther notifications about this update will be ignored.\n"
                                 "\"Reset Skipped Updates\" in the settings window undoes this.";
const char* const kModelTitle = "Unknown Device";
const char* const kModelMessage =
    "The connected bootloader carries no platform signature, so the\n"
    "pedal it belongs to is unknown.  Programming the firmware of another\n"
    "model can leave the pedal unusable.\n\n"
    "Which pedal is connected?  Nothing is erased unless you choose one.";
const char* const kConnectTitle = "Firmware Update Available";
const char* const kUnreadPresetsTitle = "Presets not read";

namespace
{
// Cancel is 0, the value the guard gives Escape and closing, so both read as Cancel; the other
// alerts use literal 1 and 0 the same way.
constexpr int kResultCancel = 0;
constexpr int kResultUpdate = 1;
constexpr int kResultChangelog = 2;
constexpr int kResultSkip = 3;

// Every alert here is guarded (see AlertGuard): Return clicks the first
// button unless told otherwise, Escape and closing mean Cancel.
int RunModal(juce::AlertWindow& alert, int defaultButton = 0)
{
    AlertGuard guard(alert, kResultCancel, defaultButton);
    return guard.Run();
}

int ShowChangelog(const juce::String& title, const juce::String& version, const juce::String& text)
{
    auto alert = std::make_unique<juce::AlertWindow>(title, version, juce::MessageBoxIconType::NoIcon);
    alert->setBounds(20, 20, 536, 440);
    auto display = std::make_unique<AlertChangelogDisplay>(*alert, text);
    auto spacer = std::make_unique<AlertSpacer>(*alert);
    // addCustomComponent does not take ownership, so the display and the spacer stay owned here.
    alert->addCustomComponent(display.get());
    alert->addCustomComponent(spacer.get());
    alert->addButton("Update", kResultUpdate);
    alert->addButton("Cancel", kResultCancel);
    // No default index is given, so Return clicks Update, the first button.
    const int result = RunModal(*alert);
    alert.reset();
    display.reset();
    spacer.reset();
    return result;
}
} // namespace

juce::String UpdateMessage(const juce::String& version)
{
    return "A new version is available.\n(" + version + ")\n\nUpdate now?";
}

juce::String RecoveryTitle(const juce::String& deviceName)
{
    return "Recover Device: " + deviceName;
}

juce::String RecoveryMessage(const juce::String& version)
{
    return "Current version available is\n" + version + "\n\nClick OK to begin recovery.";
}

juce::String ConnectDeviceMessage(const juce::String& deviceName)
{
    return "A firmware update for " + deviceName
           + " is available.  Please connect \nyour device then click this notification again to update.";
}

juce::String UnreadPresetsMessage(const juce::String& deviceName, const juce::String& slotList,
                                  const juce::String& settingList)
{
    // An empty slot list gives the settings-only text. Otherwise the preset text follows, with a
    // settings sentence only when settingList is non-empty, so slots "3, 7" with no settings give
    // no sentence about settings.
    if (slotList.isEmpty())
        return "These settings could not be read from your " + deviceName + ": " + settingList
               + ".\n\nThe update sets them back to their factory values. The presets and the settings that were "
                 "read are backed up and put back after the update; the settings above are not.\n\nUpdate anyway?";
    const juce::String settings = settingList.isEmpty()
                                      ? juce::String()
                                      : "\n\nThese settings could not be read either: " + settingList
                                            + ". The update sets them back to their factory values.";
    return "These presets could not be read from your " + deviceName + ":\n" + slotList + settings
           + "\n\nThe update erases every preset on the pedal. The presets that were read are backed up and put "
             "back after the update; the ones above will be lost.\n\nUpdate anyway?";
}

Choice AskFirmwareUpdate(const juce::String& version, bool changelogAvailable,
                         const std::function<juce::String()>& loadChangelog)
{
    // It is held for the whole function, so it spans the changelog and the skip confirmation as
    // well.
    const ChipQuestion asking;
    auto alert = std::make_unique<juce::AlertWindow>(kUpdateTitle, UpdateMessage(version),
                                                     juce::MessageBoxIconType::QuestionIcon);
    alert->addButton("OK", kResultUpdate);
    // Without a changelog the buttons are OK, Skip Update and Cancel, and Return still clicks OK,
    // the first.
    if (changelogAvailable)
        alert->addButton("View Changelog", kResultChangelog);
    alert->addButton("Skip Update", kResultSkip);
    alert->addButton("Cancel", kResultCancel);
    int result = RunModal(*alert);
    // The alert is closed before the follow-up alerts so that only one is open.
    alert.reset();

    // The changelog's Update or Cancel code replaces the result: View Changelog then Update gives
    // Choice::Update, and a changelog never leads to Skip.
    if (result == kResultChangelog)
        result = ShowChangelog(kUpdateTitle, version, loadChangelog ? loadChangelog() : juce::String());
    if (result == kResultSkip)
        return ConfirmSkipUpdate() ? Choice::Skip : Choice::Cancel;
    // Any other code, the guard's Escape result included, is Cancel.
    return result == kResultUpdate ? Choice::Update : Choice::Cancel;
}

bool AskAppUpdate(const juce::String& version, const juce::String& changelog)
{
    const juce::String title = "Quorin Velde Update Tool - update available";
    auto alert = std::make_unique<juce::AlertWindow>(
        title,
        "A new version of the Quorin Velde Update Tool is available.\n(" + version
            + ")\n\nClick Update to download and install now.",
        juce::MessageBoxIconType::InfoIcon);
    alert->addButton("Update", kResultUpdate);
    // The tool's offer always lists the changelog, which is passed in already loaded.
    alert->addButton("View Changelog", kResultChangelog);
    alert->addButton("Cancel", kResultCancel);
    int result = RunModal(*alert);
    alert.reset();
    if (result == kResultChangelog)
        result = ShowChangelog(title, version, changelog);
    return result == kResultUpdate;
}

void ShowAppUpToDate()
{
    auto alert = std::make_unique<juce::AlertWindow>("App is up to date", "Congratulations! Your App is up to date!",
                                                     juce::MessageBoxIconType::InfoIcon);
    alert->addButton("Close", 1);
    // The result is ignored; the single button only closes the alert.
    RunModal(*alert);
}

const char* const kAppCheckFailedTitle = "App update check failed";

void ShowAppCheckFailed(const juce::String& message)
{
    auto alert = std::make_unique<juce::AlertWindow>(kAppCheckFailedTitle, message, juce::MessageBoxIconType::WarningIcon);
    alert->addButton("Close", 1);
    RunModal(*alert);
}

void ShowAppUpdateReady(const juce::String& version)
{
    auto alert = std::make_unique<juce::AlertWindow>("Quorin Velde Update Tool - update ready",
                                                     "Version " + version + " will now be installed.",
                                                     juce::MessageBoxIconType::InfoIcon);
    // OK carries 0, the Cancel code, which makes no difference because the result is ignored.
    alert->addButton("OK", 0);
    RunModal(*alert);
}

bool ConfirmSkipUpdate()
{
    auto alert = std::make_unique<juce::AlertWindow>(kSkipTitle, kSkipMessage, juce::MessageBoxIconType::InfoIcon);
    // Return clicks OK, the first button, so it confirms the skip; Escape gives 0 and false.
    alert->addButton("OK", 1);
    alert->addButton("Cancel", 0);
    return RunModal(*alert) == 1;
}

bool AskRecovery(const juce::String& deviceName, const juce::String& version)
{
    const ChipQuestion asking;
    auto alert = std::make_unique<juce::AlertWindow>(RecoveryTitle(deviceName), RecoveryMessage(version),
                                                     juce::MessageBoxIconType::WarningIcon);
    // As with the skip, Return confirms and Escape returns false.
    alert->addButton("OK", 1);
    alert->addButton("Cancel", 0);
    return RunModal(*alert) == 1;
}

bool AskUpdateWithUnreadPresets(const juce::String& deviceName, const juce::String& slotList,
                                const juce::String& settingList)
{
    const ChipQuestion asking;
    auto alert = std::make_unique<juce::AlertWindow>(kUnreadPresetsTitle,
                                                     UnreadPresetsMessage(deviceName, slotList, settingList),
                                                     juce::MessageBoxIconType::WarningIcon);
    alert->addButton("OK", 1);
    alert->addButton("Cancel", 0);
    // Cancel is the default, and the keyboard can only ever cancel: a Return
    // on a focused OK button would erase the presets listed.
    for (auto* child : alert->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(child))
            button->setWantsKeyboardFocus(button->getButtonText() != "OK");
    // Here 1 is the index of Cancel among the two buttons, not a result code.
    return RunModal(*alert, 1) == 1;
}

int AskModelOfBlankBootloader(const juce::StringArray& names)
{
    const ChipQuestion asking;
    auto alert = std::make_unique<juce::AlertWindow>(kModelTitle, kModelMessage, juce::MessageBoxIconType::WarningIcon);
    // At most three models get buttons, with results 1 to 3 in list order; extra names are
    // dropped, and fewer names give fewer buttons.
    for (int i = 0; i < names.size() && i < 3; ++i)
        alert->addButton(names[i], i + 1);
    alert->addButton("Cancel", 0);
    // No default: Return names no model; only a click does.
    const int result = RunModal(*alert, AlertGuard::kNoDefault);
    // Any result outside 1 to 3, Cancel and Escape included, becomes 0, so for names {A, B} a
    // click on B returns 2.
    return result >= 1 && result <= 3 ? result : 0;
}

void ShowConnectDeviceAlert(const juce::String& deviceName)
{
    auto alert = std::make_unique<juce::AlertWindow>(kConnectTitle, ConnectDeviceMessage(deviceName),
                                                     juce::MessageBoxIconType::InfoIcon);
    alert->addButton("OK", 1);
    // The alert only informs, and its result is not used.
    RunModal(*alert);
}
} // namespace UpdateAlerts
