#pragma once

// COM objects of ours that implement one interface: the reference counting and interface query
// they share, and handlers for the web view's one-method interfaces whose Invoke runs a C++
// callable. The web view holds each as long as it needs it.

#include <windows.h>

#include <unknwn.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <utility>

namespace sorvan::ui {

// IUnknown for `Derived`, which implements `Interface` alone and is deleted with its last
// reference.
template <typename Interface, typename Derived>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(Interface)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 private:
  std::atomic<ULONG> references_{1};
};

template <typename Interface, typename Method>
class ComCallback;

template <typename Interface, typename Owner, typename... Args>
class ComCallback<Interface, HRESULT (STDMETHODCALLTYPE Owner::*)(Args...)> final
    : public ComObject<Interface,
                       ComCallback<Interface, HRESULT (STDMETHODCALLTYPE Owner::*)(Args...)>> {
 public:
  explicit ComCallback(std::function<HRESULT(Args...)> body) : body_(std::move(body)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return body_(args...); }

 private:
  friend class ComObject<Interface, ComCallback>;
  ~ComCallback() = default;
  std::function<HRESULT(Args...)> body_;
};

// Takes over the one reference a new object starts with. MinGW's ComPtr::Attach adds a
// reference of its own, which would keep such an object alive for ever.
template <typename Interface>
Microsoft::WRL::ComPtr<Interface> adopt(Interface* created) {
  Microsoft::WRL::ComPtr<Interface> owner;
  *owner.GetAddressOf() = created;
  return owner;
}

// The handler for `Interface`, owned by the returned pointer.
template <typename Interface, typename Body>
Microsoft::WRL::ComPtr<Interface> make_callback(Body&& body) {
  using Callback = ComCallback<Interface, decltype(&Interface::Invoke)>;
  return adopt<Interface>(new Callback(std::forward<Body>(body)));
}

}  // namespace sorvan::ui
