/*
 * Declares by hand the UI Automation client COM interfaces, GUIDs and identifiers that the program
 * calls through. An Automation object yields Elements (ElementFromHandle, GetRootElement) and
 * builds Conditions (CreateTrueCondition, CreatePropertyCondition). A Condition and a tree-scope
 * flag go to Element::FindAll, which returns an ElementArray read by index.
 * Element::GetCurrentPatternAs, given a pattern id and one of the IIDs below, returns an
 * InvokePattern, ValuePattern, ExpandCollapsePattern or LegacyIAccessiblePattern. Every call goes
 * through a vtable position, so each declaration must match the system's slot layout exactly.
 */
#pragma once
// The few UI Automation client interfaces this program calls. mingw-w64's
// <uiautomationclient.h> carries the property and pattern identifiers but no
// interface declarations, so they are declared here by hand: each interface
// lists its methods in the order of the system's vtable, and the methods this
// program never calls are kept only as named slots.
// clang-format off
#include "windows/win32/win32_util.h"
#include <oleauto.h>
#include <uiautomationclient.h>
// clang-format on

namespace nolu::win::uia {

// Property, pattern and control type identifiers in use (the first two kinds
// come from <uiautomationclient.h>).
constexpr int kButton = 50000, kCalendar = 50001, kCheckBox = 50002, kComboBox = 50003,
              kEdit = 50004, kHyperlink = 50005, kImage = 50006, kListItem = 50007, kList = 50008,
              kMenu = 50009, kMenuBar = 50010, kMenuItem = 50011, kProgressBar = 50012,
              kRadioButton = 50013, kScrollBar = 50014, kSlider = 50015, kSpinner = 50016,
              kStatusBar = 50017, kTab = 50018, kTabItem = 50019, kText = 50020, kToolBar = 50021,
              kToolTip = 50022, kTree = 50023, kTreeItem = 50024, kCustom = 50025, kGroup = 50026,
              kThumb = 50027, kDataGrid = 50028, kDataItem = 50029, kDocument = 50030,
              kSplitButton = 50031, kWindow = 50032, kPane = 50033, kHeader = 50034,
              kHeaderItem = 50035, kTable = 50036, kTitleBar = 50037, kSeparator = 50038,
              kSemanticZoom = 50039, kAppBar = 50040;

// The first argument of Element::FindAll: children covers direct children only, while descendants
// covers the whole subtree below the element but not the element itself.
constexpr int kTreeScopeChildren = 0x2;
constexpr int kTreeScopeDescendants = 0x4;

// {ff48dba4-60ef-4201-aa87-54103eef594e}
inline constexpr GUID kClsidCUIAutomation = {
    0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
// {30cbe57d-d9d0-452a-ab13-7ac5ac4825ee}
inline constexpr GUID kIidAutomation = {
    0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
// {fb377fbe-8ea6-46d5-9c73-6499642d3059}
inline constexpr GUID kIidInvokePattern = {
    0xfb377fbe, 0x8ea6, 0x46d5, {0x9c, 0x73, 0x64, 0x99, 0x64, 0x2d, 0x30, 0x59}};
// {a94cd8b1-0844-4cd6-9d2d-640537ab39e9}
inline constexpr GUID kIidValuePattern = {
    0xa94cd8b1, 0x0844, 0x4cd6, {0x9d, 0x2d, 0x64, 0x05, 0x37, 0xab, 0x39, 0xe9}};
// {619be086-1f4e-4ee4-bafa-210128738730}
inline constexpr GUID kIidExpandCollapsePattern = {
    0x619be086, 0x1f4e, 0x4ee4, {0xba, 0xfa, 0x21, 0x01, 0x28, 0x73, 0x87, 0x30}};
// {828055ad-355b-4435-86d5-3b51c14a9b1b}
inline constexpr GUID kIidLegacyIAccessiblePattern = {
    0x828055ad, 0x355b, 0x4435, {0x86, 0xd5, 0x3b, 0x51, 0xc1, 0x4a, 0x9b, 0x1b}};

// Has no methods of its own. It is only created by Automation's condition factories and passed
// opaquely to FindAll.
struct Condition : IUnknown {};

struct Element;

// Valid indexes run from 0 to Length minus 1. By COM rules, each element returned through
// GetElement must be released by the caller.
struct ElementArray : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Length(int* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetElement(int index, Element** element) = 0;
};

// Entries with unnamed parameters are never called but hold their slots, so FindAll,
// GetCurrentPropertyValue and GetCurrentPatternAs land at their true vtable offsets. Removing or
// reordering any entry would make calls reach the wrong method.
struct Element : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;  // never called: no focus changes
    virtual HRESULT STDMETHODCALLTYPE GetRuntimeId(void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFirst(int, Condition*, Element**) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAll(int scope, Condition* condition,
                                              ElementArray** found) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFirstBuildCache(int, Condition*, void*, Element**) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache(int, Condition*, void*, ElementArray**) = 0;
    virtual HRESULT STDMETHODCALLTYPE BuildUpdatedCache(void*, Element**) = 0;
    // By COM rules, the caller owns the filled VARIANT and clears it with VariantClear.
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int property_id, VARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx(int, BOOL, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValue(int, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValueEx(int, BOOL, VARIANT*) = 0;
    // The IID passed must be the one belonging to pattern_id, and the returned interface must be
    // released by the caller.
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int pattern_id, REFIID riid,
                                                          void** pattern) = 0;
};

// Only GetRootElement, ElementFromHandle, CreateTrueCondition and CreatePropertyCondition are
// named for use. The slots between them keep CreatePropertyCondition at its position, and it must
// stay the last declared entry.
struct Automation : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CompareElements(Element*, Element*, BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds(void*, void*, BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRootElement(Element** root) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND hwnd, Element** element) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromPoint(POINT, Element**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFocusedElement(Element**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRootElementBuildCache(void*, Element**) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromHandleBuildCache(HWND, void*, Element**) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromPointBuildCache(POINT, void*, Element**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFocusedElementBuildCache(void*, Element**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateTreeWalker(Condition*, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ControlViewWalker(void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContentViewWalker(void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RawViewWalker(void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RawViewCondition(Condition**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ControlViewCondition(Condition**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContentViewCondition(Condition**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCacheRequest(void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateTrueCondition(Condition** condition) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateFalseCondition(Condition**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreatePropertyCondition(int property_id, VARIANT value,
                                                              Condition** condition) = 0;
};

// Invoke is the pattern's first slot, so declaring only it is enough to call it.
struct InvokePattern : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};

// The caller allocates the BSTR (for example with SysAllocString) and frees it after the call.
struct ValuePattern : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetValue(BSTR value) = 0;
};

// Expand is the pattern's first slot; the later slots are never reached through this declaration.
struct ExpandCollapsePattern : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Expand() = 0;
};

// Select and DoDefaultAction are the pattern's first two slots, so DoDefaultAction needs Select
// declared ahead of it.
struct LegacyIAccessiblePattern : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Select(long flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE DoDefaultAction() = 0;
};

}  // namespace nolu::win::uia
