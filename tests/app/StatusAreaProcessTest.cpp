// The status area of the real tool under its own X display: a message longer
// than the line left of the logo is read whole over the two lines of the
// status area, clear of the "QUORIN VELDE" logo, and is still there seconds
// later while the tool scans on.
#include "ConsentProcessFixture.h"
#include "app/ViewRegions.h"

namespace
{
using namespace consenttest;

// The recovery of a Veloran's board declined with Escape: the window says it
// was not recovered and how to be asked again, whole, beside the logo.
TEST_F(ConsentProcessTest, TheDeclineOfARecoveryIsReadWholeBesideTheLogo)
{
    qvsim::BootloaderSim boot(m_tree, SignedBoard());
    const auto question = StartWithRecoveryQuestion(boot);
    ASSERT_NE(question, 0u) << "no recovery question";
    const std::string title = UpdateAlerts::RecoveryTitle("Veloran").toStdString();
    qvtest::pumpFor(kPastArmingMs);
    ASSERT_TRUE(EscapeClosesQuestion(title));
    ASSERT_TRUE(qvtest::pumpUntil([&] { return Count("Veloran not recovered: still in its bootloader.") > 0; },
                                  apptest::kEventWaitMs));

    const juce::uint32 orange = 0xFFA500;
    const auto upper = ViewRegions::StatusUpperLine(576, 480);
    const auto lower = ViewRegions::StatusLowerLine(480);
    const auto logo = ViewRegions::Logo(480);
    const auto whole = [&] {
        return m_x.CountColour(m_main, upper, orange) > 2 && m_x.CountColour(m_main, lower, orange) > 5
               && m_x.CountColour(m_main, logo, orange) == 0;
    };
    ASSERT_TRUE(qvtest::pumpUntil(whole, 20000))
        << "upper line " << m_x.CountColour(m_main, upper, orange) << ", lower line "
        << m_x.CountColour(m_main, lower, orange) << ", under the logo " << m_x.CountColour(m_main, logo, orange);
    qvtest::pumpFor(3000);
    EXPECT_TRUE(whole()) << "not said seconds later";
    ExpectChipUntouched(boot, kVeloranSignature);
}
} // namespace
