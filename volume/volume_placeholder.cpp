// Placeholder translation unit until the volume list lands.
namespace { [[maybe_unused]] int g_volumePlaceholder = 0; }
