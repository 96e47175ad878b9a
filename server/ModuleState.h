#pragma once
// Per-thread module state. Every member of the server's interfaces enters the
// server's own state for the length of the call and restores the caller's on
// the way out, so nested calls across modules each see their own.

struct ModuleState {
    const wchar_t* name;
};

ModuleState& ServerModuleState() noexcept;

class ModuleStateGuard {
public:
    ModuleStateGuard() noexcept;
    ~ModuleStateGuard();
    ModuleStateGuard(const ModuleStateGuard&) = delete;
    ModuleStateGuard& operator=(const ModuleStateGuard&) = delete;

    static ModuleState* Current() noexcept;

private:
    ModuleState* m_previous;
};
