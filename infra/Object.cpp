#include <quorvel/Object>

#include <quorvel/NoSizeMemAllocator>

namespace Quorvel {
namespace {

constexpr const char* s_szAccount = "Quorvel::Object";

}  // namespace

void* Object::operator new(std::size_t size) { return NoSizeMemAllocator::allocateForNew(size, s_szAccount); }
void* Object::operator new[](std::size_t size) { return NoSizeMemAllocator::allocateForNew(size, s_szAccount); }
void Object::operator delete(void* p) noexcept { NoSizeMemAllocator::deallocate(p, s_szAccount); }
void Object::operator delete[](void* p) noexcept { NoSizeMemAllocator::deallocate(p, s_szAccount); }

}  // namespace Quorvel
