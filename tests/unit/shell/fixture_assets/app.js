document.title = "fixture script";
