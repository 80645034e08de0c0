#pragma once
// Pieces the tests' stand-in automation objects share: COM reference
// counting, and an element whose operations all answer E_NOTIMPL, from which
// a stand-in derives and gives only what its test needs.
// Include after "windows/win32/uia_client_defs.h".

#include <atomic>

namespace nolu::win::testing {

template <class Interface>
class Counted : public Interface {
  public:
    virtual ~Counted() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == own_iid()) {
            *out = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        // After delete this, only the local copy is read.
        if (left == 0) delete this;
        return left;
    }

  protected:
    virtual GUID own_iid() const { return IID_IUnknown; }

  private:
    // Starts at 1: new gives the creator one reference, which must be released, not deleted.
    std::atomic<ULONG> refs_{1};
};

class ElementStub : public Counted<uia::Element> {
  public:
    HRESULT STDMETHODCALLTYPE SetFocus() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRuntimeId(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindFirst(int, uia::Condition*, uia::Element**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindAll(int, uia::Condition*, uia::ElementArray**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindFirstBuildCache(int, uia::Condition*, void*,
                                                  uia::Element**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindAllBuildCache(int, uia::Condition*, void*,
                                                uia::ElementArray**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE BuildUpdatedCache(void*, uia::Element**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int, VARIANT* value) override {
        // The VARIANT is initialized even on failure, so a caller that clears it afterwards finds
        // it empty.
        VariantInit(value);
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx(int, BOOL, VARIANT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetCachedPropertyValue(int, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCachedPropertyValueEx(int, BOOL, VARIANT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int, REFIID, void** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
};

}  // namespace nolu::win::testing
