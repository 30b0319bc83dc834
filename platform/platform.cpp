// Anchors the platform library while it has no facility of its own yet.
namespace tavolin::platform {
int platform_anchor = 0;
}
