// The build's default cloud address. It matches the program's own default, which the program swaps for the address
// the environment names, so the wizard never needs to know where the cloud really is.
export const DEFAULT_CLOUD_URL = "https://bulut.tavolin.example";
