// The host-side proxy of EMIClientX on its own, over the control served in-process (the library's
// class factory registered for this process): dispatch by the DISPID table, by-reference arguments,
// the cached default interface, errors escaping handlers, the hidden properties of TOleComponent, a
// release while a handler on another thread waits for this one.
#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Tavrel_TLB.h"
#include "control/class_factory.h"
#include "control/emi_client_x_proxy.h"
#include "hosting/container/application_error.h"
#include "platform/dispatcher.h"
#include "platform_threads/thread_test_support.h"

namespace tavrel::host {
namespace {

class ProxyTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    IClassFactory* factory = FindFactory(CLSID_EMIClientX);
    ASSERT_NE(factory, nullptr);
    ASSERT_EQ(CoRegisterClassObject(CLSID_EMIClientX, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &FCookie),
              S_OK);
    Proxy = std::make_unique<TEMIClientX>();
    SetApplicationErrorHandler([this](const std::string& message) { Errors.push_back(message); });
  }
  void TearDown() override {
    Proxy.reset();
    SetApplicationErrorHandler(nullptr);
    CoRevokeClassObject(FCookie);
    OleUninitialize();
  }

  // Calls the proxy's event sink as the control does: arguments in declared order, passed last first.
  HRESULT Fire(DISPID id, std::vector<VARIANTARG> args) {
    std::vector<VARIANTARG> reversed(args.rbegin(), args.rend());
    DISPPARAMS params = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return Proxy->EventSink()->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                                      nullptr);
  }
  static VARIANTARG Byte(BYTE v) {
    VARIANTARG a;
    VariantInit(&a);
    a.vt = VT_UI1;
    a.bVal = v;
    return a;
  }
  static VARIANTARG Bool(bool v) {
    VARIANTARG a;
    VariantInit(&a);
    a.vt = VT_BOOL;
    a.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return a;
  }
  static VARIANTARG Str(BSTR s) {
    VARIANTARG a;
    VariantInit(&a);
    a.vt = VT_BSTR;
    a.bstrVal = s;
    return a;
  }
  static VARIANTARG Ref(VARIANT* v) {
    VARIANTARG a;
    VariantInit(&a);
    a.vt = VT_BYREF | VT_VARIANT;
    a.pvarVal = v;
    return a;
  }
  static VARIANTARG Ref(LONG* v) {
    VARIANTARG a;
    VariantInit(&a);
    a.vt = VT_BYREF | VT_I4;
    a.plVal = v;
    return a;
  }

  std::unique_ptr<TEMIClientX> Proxy;
  std::vector<std::string> Errors;

private:
  DWORD FCookie = 0;
};

TEST_F(ProxyTest, UnknownDispIdsAndUnassignedHandlersCallNothing) {
  int calls = 0;
  Proxy->OnLog = [&](TEMIClientX&, std::uint8_t, const std::wstring&) { ++calls; };
  BSTR text = SysAllocString(L"line");
  for (DISPID id : {0, 2, 6, 12, 99, -1}) EXPECT_EQ(Fire(id, {Byte(1), Str(text)}), S_OK) << id;
  EXPECT_EQ(calls, 0);
  // OnBusyChanged (DISPID 1) is unassigned.
  EXPECT_EQ(Fire(1, {Bool(true)}), S_OK);
  EXPECT_EQ(Fire(5, {Byte(2), Str(text)}), S_OK);
  EXPECT_EQ(calls, 1);
  SysFreeString(text);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(ProxyTest, HandlersGetTheArgumentsAndWhatTheyStoreGoesBack) {
  std::wstring logged;
  int channel = -1;
  Proxy->OnLog = [&](TEMIClientX& sender, std::uint8_t c, const std::wstring& buff) {
    EXPECT_EQ(&sender, Proxy.get());
    channel = c;
    logged = buff;
  };
  Proxy->OnRxCommandBeforeAcknowledge = [&](TEMIClientX&, std::uint8_t ot, std::uint8_t trn, VARIANT_BOOL result,
                                            const std::wstring& data, VARIANT& item, LONG& processed) {
    EXPECT_EQ(ot, 52);
    EXPECT_EQ(trn, 7);
    EXPECT_EQ(result, VARIANT_FALSE);
    EXPECT_EQ(data, L"data");
    VariantClear(&item);
    item.vt = VT_I4;
    item.lVal = 42;
    processed = 1;  // emipfProcessed
  };
  BSTR text = SysAllocString(L"frame");
  EXPECT_EQ(Fire(5, {Byte(2), Str(text)}), S_OK);
  EXPECT_EQ(channel, 2);
  EXPECT_EQ(logged, L"frame");

  BSTR data = SysAllocString(L"data");
  VARIANT item;
  VariantInit(&item);
  item.vt = VT_NULL;
  LONG processed = 0;
  EXPECT_EQ(Fire(11, {Byte(52), Byte(7), Bool(false), Str(data), Ref(&item), Ref(&processed)}), S_OK);
  EXPECT_EQ(processed, 1);
  EXPECT_EQ(item.vt, VT_I4);
  EXPECT_EQ(item.lVal, 42);
  SysFreeString(text);
  SysFreeString(data);
}

TEST_F(ProxyTest, AnErrorEscapingAHandlerGoesToTheApplicationNotTheControl) {
  Proxy->OnBusyChanged = [](TEMIClientX&, VARIANT_BOOL) { throw std::runtime_error("handler failed"); };
  EXPECT_EQ(Fire(1, {Bool(true)}), S_OK);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0], "handler failed");
}

// A host lets go of the proxy inside each of its handlers (closing a form from an event): the sink
// detaches beneath its own call without waiting for itself, and the event returns.
TEST_F(ProxyTest, TheProxyMayBeReleasedInsideEachOfItsHandlers) {
  BSTR text = SysAllocString(L"line");
  BSTR data = SysAllocString(L"data");
  for (DISPID id : {1, 5, 10, 11}) {
    SCOPED_TRACE(id);
    if (!Proxy) Proxy = std::make_unique<TEMIClientX>();
    Proxy->Params();  // completed: the control's events are connected
    bool released = false;
    auto letGo = [&] {
      Proxy.reset();
      released = true;
    };
    Proxy->OnBusyChanged = [&](TEMIClientX&, VARIANT_BOOL) { letGo(); };
    Proxy->OnLog = [&](TEMIClientX&, std::uint8_t, const std::wstring&) { letGo(); };
    Proxy->OnRxCommand = [&](TEMIClientX&, std::uint8_t, std::uint8_t, VARIANT_BOOL, const std::wstring&, VARIANT&) {
      letGo();
    };
    Proxy->OnRxCommandBeforeAcknowledge = [&](TEMIClientX&, std::uint8_t, std::uint8_t, VARIANT_BOOL,
                                              const std::wstring&, VARIANT&, LONG&) { letGo(); };
    IDispatch* sink = Proxy->EventSink();
    sink->AddRef();  // as the control holds it while it fires
    VARIANT item;
    VariantInit(&item);
    LONG processed = 0;
    std::vector<VARIANTARG> args;
    switch (id) {
      case 1: args = {Bool(true)}; break;
      case 5: args = {Byte(1), Str(text)}; break;
      case 10: args = {Byte(52), Byte(1), Bool(false), Str(data), Ref(&item)}; break;
      default: args = {Byte(52), Byte(1), Bool(false), Str(data), Ref(&item), Ref(&processed)}; break;
    }
    std::vector<VARIANTARG> reversed(args.rbegin(), args.rend());
    DISPPARAMS params = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    EXPECT_EQ(sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    EXPECT_TRUE(released);
    EXPECT_FALSE(Proxy);
    // A later event finds nobody and calls nothing.
    EXPECT_EQ(sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    sink->Release();
    VariantClear(&item);
  }
  SysFreeString(text);
  SysFreeString(data);
  EXPECT_TRUE(Errors.empty());
}

enum class TUiWait { Synchronize, SendMessage };

struct TReaderWaitCase {
  const char* What;
  DISPID Event;  // OnLog (5) or OnRxCommandBeforeAcknowledge (11), both fired on the control's reader thread
  TUiWait Wait;
};

// A handler on the reader thread that waits for the user-interface thread (the platform's hand-off, or
// SendMessage to one of the form's windows) while that thread lets go of the proxy: the release
// serves the handler's wait instead of waiting for the handler that waits for it, and both return.
// A deadlock ends the program through the watchdog rather than hanging the run.
TEST_F(ProxyTest, AReaderThreadHandlerMayWaitForTheUiThreadThatReleasesTheProxy) {
  const TReaderWaitCase cases[] = {
      {"OnLog, Synchronize", 5, TUiWait::Synchronize},
      {"OnLog, SendMessage", 5, TUiWait::SendMessage},
      {"OnRxCommandBeforeAcknowledge, Synchronize", 11, TUiWait::Synchronize},
      {"OnRxCommandBeforeAcknowledge, SendMessage", 11, TUiWait::SendMessage},
  };
  const std::shared_ptr<TDispatcher> ui = TDispatcher::ForCurrentThread();
  HWND form = CreateWindowExW(0, L"STATIC", L"form", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(form, nullptr);
  BSTR text = SysAllocString(L"line");
  BSTR data = SysAllocString(L"data");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    if (!Proxy) Proxy = std::make_unique<TEMIClientX>();
    Proxy->Params();  // completed: the control's events are connected
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> served{false};
    auto waitForUi = [&] {
      SetEvent(entered);
      if (c.Wait == TUiWait::Synchronize)
        ui->Synchronize([&] { served = true; });
      else if (SendMessageW(form, WM_GETTEXTLENGTH, 0, 0) == 4)
        served = true;
    };
    Proxy->OnLog = [&](TEMIClientX&, std::uint8_t, const std::wstring&) { waitForUi(); };
    Proxy->OnRxCommandBeforeAcknowledge = [&](TEMIClientX&, std::uint8_t, std::uint8_t, VARIANT_BOOL,
                                              const std::wstring&, VARIANT&, LONG& processed) {
      waitForUi();
      processed = 1;
    };
    IDispatch* sink = Proxy->EventSink();
    sink->AddRef();  // as the control holds it while it fires
    VARIANT item;
    VariantInit(&item);
    LONG processed = 0;
    std::vector<VARIANTARG> args;
    if (c.Event == 5)
      args = {Byte(1), Str(text)};
    else
      args = {Byte(52), Byte(1), Bool(false), Str(data), Ref(&item), Ref(&processed)};
    std::vector<VARIANTARG> reversed(args.rbegin(), args.rend());
    DISPPARAMS params = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    HRESULT fired = E_FAIL;
    std::thread reader([&] {
      fired = sink->Invoke(c.Event, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    });
    ASSERT_EQ(WaitForSingleObject(entered, 15000), WAIT_OBJECT_0) << "the handler never ran";
    {
      test::TWatchdog dog("releasing the proxy while a reader-thread handler waits for this thread",
                          std::chrono::seconds(60));
      Proxy.reset();
    }
    reader.join();
    EXPECT_EQ(fired, S_OK);
    EXPECT_TRUE(served) << "the handler's wait for this thread was not served";
    if (c.Event == 11) {
      EXPECT_EQ(processed, 1) << "the handler's verdict went back";
    }
    sink->Release();
    VariantClear(&item);
    CloseHandle(entered);
  }
  DestroyWindow(form);
  SysFreeString(text);
  SysFreeString(data);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(ProxyTest, DefaultInterfaceIsTakenOnceOnFirstUse) {
  EXPECT_FALSE(Proxy->HasDefaultInterface());
  EXPECT_FALSE(Proxy->Completed());
  auto params = Proxy->Params();
  ASSERT_TRUE(params);
  EXPECT_TRUE(Proxy->HasDefaultInterface());
  EXPECT_TRUE(Proxy->Completed());
  IEMIClientX* first = Proxy->DefaultInterface();
  Proxy->SetParams(params.Get());
  EXPECT_EQ(Proxy->DefaultInterface(), first);
}

TEST_F(ProxyTest, ActiveThroughDispatchAndTestConnectionWhileClosed) {
  EXPECT_FALSE(Proxy->Active());
  EXPECT_EQ(Proxy->TestConnection(), VARIANT_FALSE);
}

TEST_F(ProxyTest, TheFiveVisualPropertiesReadEmptyThroughTheComponent) {
  TOleControl& base = *Proxy;
  base.SetWidth(120);
  base.SetHeight(40);
  base.SetHint("hint");
  EXPECT_EQ(base.Width(), 120);
  const TOleComponent& component = *Proxy;
  for (const std::string& value : {component.Width(), component.Height(), component.Hint(), component.HelpContext(),
                                   component.Cursor()})
    EXPECT_EQ(value, "");
  const auto published = TOleComponent::PublishedProperties();
  ASSERT_EQ(published.size(), 9u);
  for (const auto& p : published) {
    const std::string name = p.Name;
    const bool hidden = name == "Height" || name == "Width" || name == "Hint" || name == "HelpContext" || name == "Cursor";
    EXPECT_EQ(p.Writable, !hidden) << name;
    if (hidden) {
      EXPECT_EQ(std::string(p.Type), "string") << name;
    }
    if (name == "Left" || name == "Top") {
      EXPECT_EQ(std::string(p.Type), "integer");
    }
  }
}

} // namespace
} // namespace tavrel::host
