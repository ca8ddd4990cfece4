namespace kelvon {}
