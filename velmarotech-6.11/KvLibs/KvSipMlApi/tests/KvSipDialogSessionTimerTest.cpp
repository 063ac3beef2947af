// The session timer: when refresh and expiry are due, which timers a 2xx
// starts on either side, and timers of an interval that is over.
#include "KvMonitorThread.h"
#include "KvSipDialogTestSupport.h"
#include "KvTimer.h"

using namespace KvSipDialogTest;

namespace {

// Timer keys and the session start are compared in microseconds, so this is one second.
constexpr long long kvSecond = 1000000;
// Scheduling happens a little after the interval's start.
constexpr long long kvSlack = 200000;

class KvSipDialogSessionTimerTest : public DialogFixture {
protected:
  // A 2xx of the peer as this side would receive it.
  KvHandle<KvSipResponse> twoHundred(const std::string& extra) {
    // Built from the INVITE the peer really got, so the dialog's headers match. It is not sent,
    // but handed straight to the dialog by the tests.
    return KvHandle<KvSipResponse>(parse(m_Peer->response(m_InviteText, 200, extra)));
  }
  // Asking removes the timer, so a second question about the same key gets false.
  static bool pending(const KvHandle<KvSipDialog>& dialog, long long key) {
    // A pending timer is cancelled to find out; the tests are done with it.
    return KvMonitorThread::sCancelTime(dialog.get(), key);
  }
  // What the scheduler does when a timer without object is due.
  static void fire(const KvHandle<KvSipDialog>& dialog, long long key) {
    // The timer carries nothing but its key, by which the dialog tells refresh from expiry and a
    // current timer from a stale one.
    dialog->onNotification({}, KvHandle<KvObject>(new KvTimer(key)));
  }
  // A key is the absolute time the timer is due, so the distance from the session start gives the
  // delay.
  static long long dueIn(const KvHandle<KvSipDialog>& dialog, long long key) {
    return key - KvSipDialogTestAccess::sessionStart(*dialog);
  }
};

struct RefresherCase {
  const char* sessionExpires;
  bool refreshes;
};

TEST_F(KvSipDialogSessionTimerTest, TheRefresherRefreshesAtHalfTheIntervalAndExpiryComesTenSecondsEarly) {
  // This side sent the INVITE and is the uac. With refresher=uac it refreshes at 1800 / 2 = 900
  // seconds; with uas it has just the expiry, at 1800 - 10 = 1790.
  const RefresherCase cases[] = {{"1800;refresher=uac", true}, {"1800;refresher=uas", false}};
  for (const RefresherCase& c : cases) {
    SCOPED_TRACE(c.sessionExpires);
    KvHandle<KvSipDialog> dialog = confirmedOutgoing();
    KvSipDialogTestAccess::handleSessionTime(*dialog,
                                             twoHundred(std::string("Session-Expires: ") + c.sessionExpires + "\r\n"));
    EXPECT_EQ(1800u, KvSipDialogTestAccess::sessionInterval(*dialog));
    const long long refresh = KvSipDialogTestAccess::refreshKey(*dialog);
    const long long expiry = KvSipDialogTestAccess::expiryKey(*dialog);
    EXPECT_NEAR(1790 * kvSecond, dueIn(dialog, expiry), kvSlack);
    EXPECT_TRUE(pending(dialog, expiry));
    EXPECT_EQ(c.refreshes, pending(dialog, refresh));
    if (c.refreshes) EXPECT_NEAR(900 * kvSecond, dueIn(dialog, refresh), kvSlack);
    // The next round puts a new call into m_Call; without this the old call and its dialog would
    // keep each other alive.
    m_Call->release();
  }
}

TEST_F(KvSipDialogSessionTimerTest, AnIntervalBelowTheMinimumStartsNoTimer) {
  KvHandle<KvSipDialog> dialog = confirmedOutgoing();
  // 10 is below the fixture's minimum of 20, so the interval stays 0.
  KvSipDialogTestAccess::handleSessionTime(*dialog, twoHundred("Session-Expires: 10;refresher=uac\r\n"));
  EXPECT_EQ(0u, KvSipDialogTestAccess::sessionInterval(*dialog));
}

TEST_F(KvSipDialogSessionTimerTest, TheDueTimersAreReportedAndAStaleOneIsIgnored) {
  KvHandle<KvSipDialog> dialog = confirmedIncoming();
  KvSipDialogTestAccess::startSessionTimer(*dialog, 60);
  const long long staleRefresh = KvSipDialogTestAccess::refreshKey(*dialog);
  const long long staleExpiry = KvSipDialogTestAccess::expiryKey(*dialog);
  // Starting again replaces both keys, so the two saved from the 60-second interval no longer
  // match and must cause no event.
  KvSipDialogTestAccess::startSessionTimer(*dialog, 90);
  const std::size_t before = m_Call->events().size();
  fire(dialog, staleRefresh);
  fire(dialog, staleExpiry);
  EXPECT_EQ(before, m_Call->events().size());
  fire(dialog, KvSipDialogTestAccess::refreshKey(*dialog));
  fire(dialog, KvSipDialogTestAccess::expiryKey(*dialog));
  const std::vector<std::string> events = m_Call->events();
  EXPECT_EQ((std::vector<std::string>{"onSessionRefreshTime", "onSessionTimeOut"}),
            std::vector<std::string>(events.begin() + static_cast<long>(before), events.end()));
  // fire() bypassed the scheduler, so timers of the 90-second interval are still pending there.
  // The first cancel finds them, the second finds nothing.
  EXPECT_TRUE(dialog->cancelSessionTimer());
  EXPECT_FALSE(dialog->cancelSessionTimer());
}

TEST_F(KvSipDialogSessionTimerTest, TheSchedulerDeliversTheRefresh) {
  // Lets the one-second interval below pass the minimum check, so that the real scheduler can
  // deliver within the test's waiting time.
  KvSipDialog::sSetMinSessionTimer(1);
  KvHandle<KvSipDialog> dialog = confirmedOutgoing();
  KvSipDialogTestAccess::handleSessionTime(*dialog, twoHundred("Session-Expires: 1;refresher=uac\r\n"));
  // waitFor() searches all events recorded so far, so the order in which the two arrive does not
  // matter.
  EXPECT_TRUE(m_Call->waitFor("onSessionTimeOut"));
  EXPECT_TRUE(m_Call->waitFor("onSessionRefreshTime", std::chrono::seconds(2)));
}

TEST_F(KvSipDialogSessionTimerTest, OurTwoHundredCarriesTheIntervalTheInviteAskedFor) {
  KvSipDialog::sSupportTimer(true);
  KvHandle<KvSipDialog> dialog = called("Supported: timer\r\nSession-Expires: 1800\r\n");
  dialog->sendResponse(KvHandle<KvSipResponse>());
  const std::string ok = m_Peer->await("SIP/2.0 200");
  // The INVITE named no refresher. The answer picks uac, which is the peer here, so this side
  // keeps an expiry timer and no refresh timer.
  EXPECT_EQ("1800;refresher=uac", headerValue(ok, "Session-Expires"));
  EXPECT_EQ("timer", headerValue(ok, "Require"));
  EXPECT_NEAR(1790 * kvSecond, dueIn(dialog, KvSipDialogTestAccess::expiryKey(*dialog)), kvSlack);
  EXPECT_FALSE(pending(dialog, KvSipDialogTestAccess::refreshKey(*dialog)));
  // The expiry key was just read above, not cancelled, so there is still a timer to find.
  EXPECT_TRUE(dialog->cancelSessionTimer());
}

}  // namespace
