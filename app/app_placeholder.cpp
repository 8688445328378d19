// Placeholder translation unit until the application classes land.
namespace { [[maybe_unused]] int g_appPlaceholder = 0; }
