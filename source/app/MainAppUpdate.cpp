// The tool's own update inside the main window: the check at start and from
// the About box, the "APP_UPDATE" notification, the offer and the download
// state. The logic is AppSelfUpdate's; this file lends it the window.
#include "app/MainAppUpdateHost.h"
#include "engine/StateHandler.h"

namespace
{
// COMM_DOWNLOAD_APP_UPDATE: its entry action is empty; its tick polls the download.
class AppUpdateDownloadState : public StateHandler
{
public:
    explicit AppUpdateDownloadState(AppSelfUpdate& update) : m_update(update) {}
    bool HandlesState(int state) const override { return state == COMM_DOWNLOAD_APP_UPDATE; }
    void InitState(int) override {}
    void RunState(int) override { m_update.DownloadAppUpdate(false); }

private:
    AppSelfUpdate& m_update;
};
} // namespace

void MainComponent::CreateAppSelfUpdate()
{
    m_pAppUpdateHost = std::make_unique<AppUpdateHost>(*this);
    m_pAppSelfUpdate = std::make_unique<AppSelfUpdate>(*m_pAppUpdateHost);
    AddStateHandler(std::make_unique<AppUpdateDownloadState>(*m_pAppSelfUpdate));
}

void MainComponent::CheckForNewAppUpdate(bool start, bool userInitiated)
{
    m_pAppSelfUpdate->CheckForNewAppUpdate(start, userInitiated);
}

bool MainComponent::IsAppUpdateCheckRunning()
{
    return m_pAppSelfUpdate != nullptr && m_pAppSelfUpdate->IsChecking();
}

bool MainComponent::ShowAppUpdateAlert()
{
    return m_pAppSelfUpdate->ShowAppUpdateAlert();
}
